#include "app/Manual.h"

#include <algorithm>
#include <cstddef>

#include "base/AsciiText.h"

#ifndef SANDPIPER_VERSION
#error "the build passes SANDPIPER_VERSION"
#endif

namespace sandpiper::manual {

namespace {

// Copied into each option list that offers help. synopsis() recognises those copies by comparing
// the flags text, so a help option spelled differently in one list would start to appear in that
// command's usage line. The string_views in all these tables point at string literals; text built
// at run time would need storage that outlives the tables.
const Option kHelp{"-h, --help", "", "show this help on standard output and exit"};

const std::vector<Entry> kEnvironment = {
    {"SANDPIPER_DATABASE",
     "The inventory database: an SQLite file, or a postgresql:// connection URI or a libpq "
     "connection string (host=... dbname=...) for one shared by several scanners (without a "
     "password, which goes into ~/.pgpass). Default: "
     "$XDG_DATA_HOME/sandpiper/SystemData.db, that is ~/.local/share/sandpiper/SystemData.db."},
    {"SANDPIPER_CREDENTIALS",
     "The operator's Windows account for the remote registries, in smbclient's "
     "authentication-file format (username =, password =, domain =, and keytab = for a "
     "Kerberos client keytab), a regular file readable and writable by its owner alone; an "
     "account of a DNS domain (username = alice@OFFICE.TEST) or with a keytab needs no "
     "password line, and without a file a ticket in the credential cache is the account (the "
     "window's login dialog offers it as Kerberos チケットを使う, ticked, and asks no password "
     "then; it also takes user@REALM with a password). Default: "
     "$XDG_CONFIG_HOME/sandpiper/credentials, that "
     "is ~/.config/sandpiper/credentials. Without the file, sandpiper-cli asks for the account "
     "once per program run, and the window at a search, again at the next one after a Cancel "
     "or a refused password; after a Cancel, the window's second message names the file it "
     "looked for and how to write it. The window's DB更新 asks only when no account was given "
     "yet, and goes on past a PC that refuses it."},
    {"SANDPIPER_UNINSTALL_VIEWS",
     "Which program lists are read: all (the default: the native list, the 32-bit programs' "
     "list and each user's), or native for the 64-bit (or only) list alone."},
    {"SANDPIPER_HOST_TIMEOUT",
     "Seconds that all the remote registry calls of one host may take together (decimals "
     "allowed, up to 86400). Default: 60."},
    {"SANDPIPER_READ_AHEAD",
     "off: every remote registry call goes to the host one after another, for comparison or "
     "for support. Otherwise a remote host's machine keys and program list are read ahead "
     "over several parallel winreg pipes of its session, holding at most 8 MB and 65536 "
     "names of a key for each host; past that, its calls go to the host one by one."},
    {"SANDPIPER_REMOTE_REGISTRY",
     "enable: a PC whose Remote Registry service is disabled has it set to Manual and started "
     "for its survey, and set back afterwards. Unset, only a stopped Manual or Automatic "
     "service is started; either way a service started for a survey is stopped again when "
     "that PC's survey ends, also when the PC never answered the start."},
    {"SANDPIPER_NETBIOS",
     "required: survey only PCs that answer on TCP port 139 and give their adapter address by "
     "NetBIOS. Unset, a PC with NetBIOS turned off is reached on TCP port 445, its adapter "
     "address unknown."},
    {"SANDPIPER_LOGON",
     "How the account logs on to the PCs: auto (the default) uses Kerberos when a ticket and "
     "the PC's name can be had and NTLMv2 otherwise, or when Kerberos fails for want of a "
     "ticket, a name or a domain controller; kerberos uses Kerberos alone; ntlm uses NTLMv2 "
     "alone. NTLM is never tried on a PC that does not offer it. The ticket comes from a "
     "keytab (a keytab = line of the credentials file, or KRB5_CLIENT_KTNAME), else from the "
     "operator's credential cache (KRB5CCNAME, or the default one after kinit), else from the "
     "password of a domain account (user@dns.domain), got in memory as the password is read. "
     "The PC's service is cifs/NAME, NAME being the name typed for it, in a batch the host "
     "name the inventory keeps for it, or its NetBIOS name (a short one joined with the "
     "account's DNS domain), or the name its address resolves back to; a name counts "
     "only when it resolves to the surveyed address, and the one used is said on standard "
     "error."},
    {"KRB5CCNAME, KRB5_CLIENT_KTNAME, KRB5_CONFIG",
     "MIT Kerberos' own settings: the operator's credential cache, a client keytab for "
     "unattended runs, and the Kerberos configuration (without one, the domain controllers "
     "of a realm written in capitals are found through DNS)."},
    {"SANDPIPER_NAME_LOOKUPS",
     "off: a typed host name is not looked up, neither by the system resolver nor by a "
     "NetBIOS broadcast; sandpiper-cli refuses it as a wrong argument, and the window "
     "reaches no PC by it. Unset, names are looked up."},
    {"SANDPIPER_SYSTEM_CONFIG",
     "The system's settings file, in place of /etc/sandpiper/sandpiper.conf (read from the "
     "environment alone)."},
    {"XDG_DATA_HOME, XDG_CONFIG_HOME, HOME",
     "Where the default database, credentials file and user's settings file are looked for."},
};

const std::vector<Entry> kFiles = {
    {"~/.local/share/sandpiper/SystemData.db",
     "The inventory database: ID_Table (users), System_Information (one row per PC) and "
     "Application_Table (the programs found by the batch). Only init-db creates it."},
    {"~/.config/sandpiper/credentials",
     "The operator's account (create the folder with mkdir -p ~/.config/sandpiper, then "
     "chmod 600 the file)."},
    {"~/.config/sandpiper/sandpiper.conf",
     "The user's settings ($XDG_CONFIG_HOME/sandpiper/sandpiper.conf): key = value lines, "
     "each key a SANDPIPER_ variable of ENVIRONMENT by its name; blank lines and lines "
     "starting with # or ; are ignored. A flag of the command line comes first, then the "
     "environment, then this file, then the system's file, then the default. A line that sets "
     "nothing is reported on standard error with its line number."},
    {"/etc/sandpiper/sandpiper.conf",
     "The system's settings, in the same form, for every user of the machine."},
    {"/usr/lib/systemd/system/sandpiper-batch.service, sandpiper-batch.timer",
     "The nightly batch: the service runs sandpiper-cli batch --verbose as the system user "
     "sandpiper, whose home /var/lib/sandpiper holds its own credentials file and database as "
     "above; the timer starts it every night at two once enabled with systemctl enable --now "
     "sandpiper-batch.timer. Settings for it go into a settings file or a drop-in "
     "(systemctl edit sandpiper-batch.service)."},
};

const Program kCli{
    "sandpiper-cli",
    "inventory of the Windows PCs of an office network, without a window",
    "",
    "sandpiper-cli runs the same surveys as the sandpiper window, for scripts, cron and "
    "machines without a display, and writes what the inventory database holds as CSV, JSON, "
    "an Excel workbook, a list of changes between cycles or an HTML report. Messages of the runs "
    "go to standard "
    "error, one "
    "line each, behind the local time in ISO 8601 form (2027-01-03T02:00:05+09:00) when "
    "standard error is not a terminal, as in a log or the journal; results go to standard "
    "output or to the file given with --out.",
    {
        {"survey",
         "[ADDRESS]",
         "survey one computer (no ADDRESS: this one)",
         "Types ADDRESS into the address box and runs the search, then prints the summary "
         "that the window's copy button would put on the clipboard (CR LF line ends). A "
         "blank or missing ADDRESS surveys this computer. ADDRESS takes at most 15 "
         "characters, as the address box does; full-width digits and full stops are taken as "
         "ASCII. A host name is looked up as the window does it, and the address found is "
         "said on standard error. A text of digits and dots alone is never a name: one that "
         "is not four numbers of 0 to 255 is refused as a wrong argument, as is any text "
         "that is neither an address nor a name.",
         {{"--format",
           "FORMAT",
           "text (the default) prints the summary; json prints one object with the facts, "
           "the user's name and position and a programs array; csv prints the program rows "
           "under a header line",
           {"text", "json", "csv"}},
          kHelp}},
        {"batch",
         "",
         "survey every pending host of the database",
         "Surveys every row of System_Information whose update_flag is false, stores its "
         "facts and programs and marks it surveyed. Several hosts are surveyed at a time "
         "(see --jobs); each host is stored whole, its row and all its programs together, "
         "and hosts may finish in any order. Two rows of one address are surveyed one after "
         "the other, never at once. Progress goes to standard error: a bar on a terminal, "
         "one line per host otherwise, with the hosts in flight when more than one job "
         "runs. A row may hold a host name, which is looked up as the row is taken (not with "
         "-n: the row then stays pending). When the adapter address or the host name read "
         "differs from the one the row holds, the host's line says \"a different PC answers "
         "at ADDRESS: stored OLD, now NEW\", a note of it is kept in Host_Moves (which hosts "
         "list and report show), and the host is stored as any other.",
         {{"-j, --jobs", "N",
           "survey up to N hosts at a time, 1 to 256 (default 16); 1 surveys one host after "
           "the other, in the order of the rows, as the window does"},
          {"--events", "jsonl",
           "write one JSON object per line to standard output as each host ends: address (as "
           "the inventory holds it), name (the host name read, or null), outcome (stored, "
           "unreachable, not_windows, refused, broken, not_stored, not_reached, skipped or "
           "stored_elsewhere), reason (or null), programs (the program rows stored), "
           "seconds and moved (null, or the stored_adapter, now_adapter, stored_name and "
           "now_name of a different PC answering)"},
          kHelp}},
        {"flag-reset",
         "",
         "mark every host pending and empty the program table",
         "Starts a new inventory cycle in one transaction: copies Application_Table into "
         "Application_History and the facts of System_Information into System_History (each "
         "created when missing), empties Application_Table and sets the update_flag of every "
         "host to false.",
         {kHelp}},
        {"init-db",
         "",
         "create the inventory database file",
         "Creates the database file with ID_Table, System_Information and an empty "
         "Application_Table at the configured place (in PostgreSQL also an empty "
         "Application_History and System_History). An existing file, or a PostgreSQL database that "
         "already holds "
         "one of the tables, is refused and left untouched (exit status 2).",
         {kHelp}},
        {"export",
         "",
         "write the inventory as CSV, JSON or an Excel workbook",
         "Writes every host of the inventory with its facts and its programs. CSV (RFC 4180, "
         "UTF-8) has a header line and one line per program of each host; a host without "
         "programs has one line with the program columns empty. JSON is one document with a "
         "hosts array, each host holding its programs, its dates in ISO 8601 form "
         "(2026-12-01). xlsx is an Excel workbook with a sheet of hosts, one of programs and "
         "one of the programs that have a product ID, under Japanese column titles, the "
         "title row frozen and filtering; every text is a text cell (never a formula, and a "
         "version such as 10.0 stays 10.0), clock, memory and program counts are numbers "
         "and the update dates are dates. A workbook goes to --out FILE or to a pipe, never "
         "to a terminal.",
         {{"--format", "FORMAT", "csv (the default), json or xlsx", {"csv", "json", "xlsx"}},
          {"--cycle",
           "CYCLE",
           "current (the default), or the number of an earlier cycle",
           {"current"}},
          {"--excel", "",
           "CSV for Excel in a Japanese locale: a UTF-8 byte-order mark and CR LF line ends. "
           "A cell that would start a formula (=, +, -, @, a tab or a carriage return) and, "
           "in the text columns, a text a spreadsheet would turn into a number or a date "
           "(a version, an ID) start with an apostrophe, so that each opens as the text it "
           "is; without --excel every text is written exactly"},
          {"-o, --out", "FILE",
           "write to FILE instead of standard output (- is standard output); an existing "
           "FILE is replaced whole and keeps its permissions and owner, and anything but a "
           "regular file is refused"},
          kHelp}},
        {"changes",
         "",
         "list what changed on each host between two cycles",
         "Lists, per host, the programs added (+), removed (-) and changed in version (~) "
         "between two inventory cycles, then the facts that changed (memory, disk, operating "
         "system, user) as the old value -> the new one. Earlier cycles are the program "
         "lists and host facts that each flag reset kept, numbered from 1; current is the "
         "cycle in progress. Facts are compared only where both cycles hold them: a cycle "
         "kept before the facts were kept has programs only. A host that one of the cycles did "
         "not survey (still pending in the current one; in a kept one, without programs and "
         "with facts older than the cycle) is listed as not surveyed in that cycle, with none "
         "of its programs added or removed.",
         {{"--from", "CYCLE", "the earlier cycle (default: the one before --to)"},
          {"--to", "CYCLE", "the later cycle (default: current)", {"current"}},
          kHelp}},
        {"report",
         "",
         "write an HTML report of the inventory",
         "Writes one self-contained HTML page: hosts by state, charts of operating systems, "
         "memory sizes and disk models, the 30 most installed programs, the hosts and IDs of "
         "each product of the product table, and a host table that sorts by a click on a "
         "column title and filters as you type. The page fetches nothing from the network.",
         {{"-o, --out", "FILE", "the page to write, as export --out writes it", {}, true}, kHelp}},
        {"hosts",
         "add ADDRESS...|import FILE|import --ad|list|remove ADDRESS...",
         "add, import, list or remove the hosts of the inventory",
         "Manages the rows of System_Information without SQL, in an SQLite file and in a "
         "shared PostgreSQL database alike. add takes IPv4 addresses, host names (as typed, "
         "at most 15 characters), ranges such as 10.0.0.1-10.0.0.40 and blocks such as "
         "10.0.0.0/24 (up to a /16; a block's own and broadcast addresses are left out), "
         "and adds each as a pending host; more than 1,024 addresses need --yes. An address "
         "already in the inventory (leading zeros and the case of a name aside) is not added "
         "again. import reads a CSV file (- for standard input) of lines of address, then "
         "optionally name, user and position, with or without a header line: the user goes "
         "into the host's current_user until a batch reads the logged-on one, and into "
         "ID_Table with the name and the position, which a survey shows for that user; a "
         "user already in ID_Table gets the name and position the file gives. A file with a "
         "line that is wrong imports nothing. import --ad reads the enabled computer objects of "
         "the operator's Active Directory domain over LDAP, with a Kerberos (SASL GSSAPI) bind on "
         "the operator's ticket (from a keytab, the credential cache, or a domain account's "
         "password, as for the PCs), and adds each by its DNS host name (dNSHostName); each "
         "computer goes to standard output with its operatingSystem, which is shown and not "
         "stored; a computer whose name resolves to an address already in the inventory is not "
         "added again (with -n, names are not looked up). The domain is the realm of the ticket "
         "and its domain controllers are found by the DNS SRV records _ldap._tcp.DOMAIN, unless "
         "--server names one. list prints every host with its state (pending or surveyed), host "
         "name, adapter address, user, the user's name and position, the date of its survey and "
         "the latest note of a different PC answering at its address (moved). remove deletes "
         "the hosts' rows and their programs of the "
         "current cycle; the kept cycles keep theirs. Each command changes the database in "
         "one transaction, or not at all.",
         {{"--pending", "", "list: only the hosts that a batch has yet to survey"},
          {"--format", "FORMAT", "list: text (the default), csv or json", {"text", "csv", "json"}},
          {"-y, --yes", "", "add: take more than 1,024 addresses"},
          {"--ad", "", "import: the enabled computers of the operator's domain, not a FILE"},
          {"--server", "NAME",
           "import --ad: the domain controller to ask (NAME or NAME:PORT), in place of the "
           "ones DNS names"},
          kHelp}},
        {"discover",
         "CIDR|RANGE|ADDRESS...",
         "find the PCs of a subnet",
         "Sweeps the addresses given, and no others, with the survey's own tests: a "
         "connection to TCP ports 139 and 445 and a NetBIOS adapter-status query on UDP "
         "port 137, sent to each address itself (never broadcast). Ranges and blocks are "
         "written as for hosts add. Each address that answers gets one line on standard "
         "output, in address order: the address, the NetBIOS name, the adapter address and "
         "the SMB ports that took the connection (SMB no when neither did); a line of totals "
         "goes to standard error. A PC counts as a Windows PC, as a survey would take it, "
         "when SMB answers and its adapter address is not zero, or, with NetBIOS turned off, "
         "when it answers an SMB2 NEGOTIATE on port 445.",
         {{"--add", "", "add the Windows PCs found to the inventory as pending hosts"},
          {"--rate", "N",
           "start at most N addresses a second, 1 to 10000 (default 500); at most 256 are "
           "in flight at once"},
          {"-y, --yes", "", "take more than 1,024 addresses"},
          kHelp}},
        {"config",
         "",
         "print the settings in force and where each came from",
         "Prints the settings files looked at, then every setting as NAME = VALUE and, after "
         "it, where the value came from: a flag, the environment, a line of a settings file, "
         "or the default. A database password is never printed.",
         {kHelp}},
    },
    {kHelp, {"--version", "", "print the version on standard output and exit"}},
    kEnvironment,
    kFiles,
    {{"0",
      "Success. For survey: no message was shown; for batch: every host that answered was "
      "stored (hosts that are off or not Windows are only reported)."},
     {"1",
      "survey: a message was shown (the host did not answer, was not a Windows PC, or "
      "refused the account), or the connection broke half-way. batch: a host that answered "
      "was not stored (logon refused, connection broken, write failed, or the batch ended "
      "before it). flag-reset: it failed and changed nothing. export, changes, report: the "
      "database or the output file could not be used. hosts, discover --add: the database "
      "could not be used and nothing was changed, an import file had a wrong line, the "
      "domain's directory could not be read (import --ad), or an "
      "address to remove was not in the inventory."},
     {"2",
      "A wrong command, option or argument (the usage goes to standard error), or init-db "
      "found the database already there or could not create it."},
     {"3", "batch, flag-reset: the database could not be used at all."},
     {"130",
      "batch: interrupted with Ctrl-C. The hosts in flight are given up and stay pending, "
      "like the rows not reached, each of which gets a line, and the tally follows; a "
      "second Ctrl-C ends the program at once."}},
    "sandpiper(1), smbclient(1), sqlite3(1)",
    {{"--database", "FILE|URI",
      "the inventory database, in place of SANDPIPER_DATABASE and the settings files"},
     {"--credentials", "FILE",
      "the operator's account file, in place of SANDPIPER_CREDENTIALS and the settings files"},
     {"-n, --no-lookups", "",
      "look up no host name (SANDPIPER_NAME_LOOKUPS=off): a typed name is refused without "
      "any lookup"},
     {"-q, --quiet", "",
      "leave out the progress and the lines that only inform; errors, settings not taken and "
      "the runs' messages stay"},
     {"-v, --verbose", "",
      "first say each setting that is not at its default, and the database, with where it "
      "came from; batch also names every host stored, with its host name, the programs "
      "stored and the seconds it took"}},
};

const Program kWindow{
    "sandpiper",
    "inventory of the Windows PCs of an office network",
    "[--help | --version] [Qt options]",
    "sandpiper opens its one window. Type the IPv4 address or the host name of a PC into the "
    "address box (full-width digits and full stops work too) and press Enter or 検索開始. A "
    "host name is looked up with the system resolver, then with a NetBIOS name query "
    "broadcast on UDP port 137, and the address found is shown next to the box. The PC is checked "
    "for an answer on TCP port 139 and to a NetBIOS "
    "adapter-status query, its registry is read remotely, and its maker, model, processor "
    "clock, memory, disk, operating system, logged-on user and installed programs are "
    "shown. A blank address surveys this computer. DB更新 surveys every pending host of "
    "the inventory database, ﾌﾗｸﾞﾘｾｯﾄ starts a new inventory cycle and コピー puts a text "
    "summary on the clipboard. A click on a column title sorts the program list, a second "
    "click on it sorts the other way; columns widen by dragging their edges. Only one "
    "window runs at a time.",
    {},
    {kHelp,
     {"--version", "", "print the version on standard output and exit"},
     {"-platform", "NAME", "any option of the Qt toolkit, such as -platform offscreen"}},
    kEnvironment,
    {kFiles[0],
     kFiles[1],
     kFiles[2],
     kFiles[3],
     {"$XDG_RUNTIME_DIR/sandpiper.lock",
      "The lock that keeps a second window from starting (in the temporary folder when "
      "XDG_RUNTIME_DIR is unset)."}},
    {{"0", "The window was closed, or --help or --version was given."},
     {"1", "Another window already runs, or no display could be opened."}},
    "sandpiper-cli(1)",
};

// Gives the argument as usage lines and tables show it. A switch gives an empty string, several
// choices are joined, as in "text|json|csv", and an option without choices shows its placeholder,
// such as "FILE".
std::string argument_form(const Option& option) {
    if (option.argument.empty()) return {};
    if (option.choices.size() > 1) {
        std::string joined;
        for (const std::string_view choice : option.choices) {
            if (!joined.empty()) joined += '|';
            joined += choice;
        }
        return joined;
    }
    // A single choice stands for one fixed word besides a number, so --cycle with the choice
    // "current" shows as "current|N" and its placeholder CYCLE is not shown. An option that
    // accepts exactly one word and no number cannot be expressed this way.
    if (option.choices.size() == 1) return std::string(option.choices[0]) + "|N";
    return std::string(option.argument);
}

// Builds a usage line from the long flags, with brackets around what may be left out:
// "sandpiper-cli survey [--format text|json|csv] [ADDRESS]", but "sandpiper-cli report --out FILE"
// for a required option. The brackets of a positional argument come from the table text itself.
// man_page() cuts the program name off the front, so the line must keep starting with the name and
// one blank.
std::string synopsis(const Program& program, const Command& command) {
    std::string out = std::string(program.name) + " " + std::string(command.name);
    for (const Option& option : command.options) {
        // Each command accepts --help, so the usage line leaves it out; the option table below it
        // still lists it.
        if (option.flags == kHelp.flags) continue;
        out += option.required ? " " : " [";
        out += long_flag(option);
        if (!option.argument.empty()) out += " " + argument_form(option);
        if (!option.required) out += "]";
    }
    if (!command.arguments.empty()) out += " " + std::string(command.arguments);
    return out;
}

// Shows both spellings of the flag, as in "-o, --out FILE". option_table() calls this once to
// measure and once to print, so both passes see the same width.
std::string flag_column(const Option& option) {
    std::string out(option.flags);
    if (!option.argument.empty()) out += " " + argument_form(option);
    return out;
}

// Lines of at most `width` characters, broken at blanks, each after `indent` blanks.
std::string wrapped(std::string_view text, std::size_t indent, std::size_t width) {
    std::string out;
    // Counts what is already on the current line, indent included; 0 means that the line has not
    // been started. Sizes are in bytes, so a Japanese character in UTF-8 counts as three and such
    // lines break earlier than their look suggests.
    std::size_t column = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(' ', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view word = text.substr(start, end - start);
        // The first test keeps a word that is wider than the whole line from being preceded by a
        // break: it goes on a line of its own and runs over. The 1 is the blank before the word.
        // At width 79 with 75 used, a word of 3 just fits (75 + 1 + 3 = 79) and a word of 4 moves
        // to the next line.
        if (column > indent && column + 1 + word.size() > width) {
            out += '\n';
            column = 0;
        }
        if (column == 0) {
            out.append(indent, ' ');
            column = indent;
        } else {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
        // Steps over the blank. After the last word this lands past the end of the text, which
        // ends the loop.
        start = end + 1;
    }
    // An empty text comes out as a bare newline without the indent.
    return out + "\n";
}

// Prints flags on the left and wrapped text on the right. The first pass finds the widest flags so
// that all texts start in the same column.
void option_table(std::string& out, const std::vector<Option>& options) {
    std::size_t width = 0;
    for (const Option& option : options) width = std::max(width, flag_column(option).size());
    for (const Option& option : options) {
        std::string flags = flag_column(option);
        flags.resize(width, ' ');
        // The indent covers two blanks, the padded flags and two more blanks. With "-h, --help" as
        // the widest flags, width is 10 and the text starts after 14 characters.
        const std::string text = wrapped(option.text, width + 4, 79);
        // The first line's indent gives way to the flags: its first width + 2 blanks are dropped
        // and the same number of characters put in front, leaving two blanks as the gap. This
        // needs an option text that is not empty, because the lone newline wrapped() returns for
        // an empty one is shorter than the cut and substr would throw.
        out += "  " + flags + text.substr(width + 2);
    }
}

// Text for man(7): backslashes and minus signs escaped, and no line that starts with a
// control character.
std::string roff(std::string_view text) {
    std::string out;
    for (const char c : text) {
        // A backslash starts an escape sequence in roff, and \e prints one.
        if (c == '\\') {
            out += "\\e";
        } else if (c == '-') {
            // An unescaped "-" may be typeset as a hyphen, and a flag copied from the page would
            // then not work in a shell.
            out += "\\-";
        } else {
            out += c;
        }
    }
    // A line beginning with a dot or an apostrophe is read as a request and would vanish from the
    // page. The zero-width \& in front makes it ordinary text.
    if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
    return out;
}

// .TP takes the line after it as the tag and the text that follows as the indented paragraph, so
// the line breaks here are part of the markup. The table strings go through roff() one by one,
// because escaping the finished line would also escape the font changes \fI and \fR.
void man_options(std::string& out, const std::vector<Option>& options) {
    for (const Option& option : options) {
        out += ".TP\n.B " + roff(option.flags);
        if (!option.argument.empty()) out += " \\fI" + roff(argument_form(option)) + "\\fR";
        out += "\n" + roff(option.text) + "\n";
    }
}

// Writes one section of tagged paragraphs, or nothing at all for an empty list, so that no heading
// stands without content.
void man_entries(std::string& out, std::string_view section, const std::vector<Entry>& entries) {
    if (entries.empty()) return;
    out += ".SH " + std::string(section) + "\n";
    for (const Entry& entry : entries) {
        out += ".TP\n.B " + roff(entry.name) + "\n" + roff(entry.text) + "\n";
    }
}

// The blank-separated list that compgen -W expects. It holds the long flags only, so completion
// never suggests -o or -j.
std::string words(const std::vector<Option>& options) {
    std::string out;
    for (const Option& option : options) {
        if (!out.empty()) out += ' ';
        out += long_flag(option);
    }
    return out;
}

// The case arms that complete an option's argument, for the options of one command.
void completion_arguments(std::string& out, const std::vector<Option>& options) {
    for (const Option& option : options) {
        if (option.argument.empty()) continue;
        std::string patterns(long_flag(option));
        if (patterns != option.flags)
            patterns = std::string(option.flags.substr(0, 2)) + "|" + patterns;
        out += "                " + patterns + ")\n";
        if (option.choices.empty()) {
            // A number or an address is the operator's to type: only a FILE is completed.
            out += option.argument.find("FILE") == std::string_view::npos
                       ? "                    COMPREPLY=()\n"
                       : "                    COMPREPLY=($(compgen -f -- \"$cur\"))\n";
        } else {
            std::string choices;
            for (const std::string_view choice : option.choices) {
                if (!choices.empty()) choices += ' ';
                choices += choice;
            }
            out +=
                "                    COMPREPLY=($(compgen -W \"" + choices + "\" -- \"$cur\"))\n";
        }
        out += "                    return ;;\n";
    }
}

}  // namespace

// Returns what follows the last comma and blank: in "-o, --out" the comma is at 2, so the result
// starts at 4 and is "--out". Flags without a comma, such as "-platform", come back whole. The
// result is a view into the option's own text, not a copy.
std::string_view long_flag(const Option& option) {
    const std::size_t comma = option.flags.rfind(", ");
    return comma == std::string_view::npos ? option.flags : option.flags.substr(comma + 2);
}

std::string_view version() {
    return SANDPIPER_VERSION;
}

// The table lives until the program ends, so references and pointers into it may be kept. It is
// filled during static initialisation, so a static initialiser in another source file must not
// count on finding it ready.
const Program& cli_program() {
    return kCli;
}

const Program& window_program() {
    return kWindow;
}

// The name must match exactly, including case; abbreviations are not accepted. The pointer refers
// to an element of the program's own command list and is good only as long as that list exists
// unchanged.
const Command* find_command(const Program& program, std::string_view name) {
    for (const Command& command : program.commands)
        if (command.name == name) return &command;
    return nullptr;
}

std::string help_text(const Program& program) {
    std::string out = "usage: ";
    const std::string indent(program.name.size() + 1, ' ');
    if (program.commands.empty()) {
        out += std::string(program.name) + " " + std::string(program.synopsis) + "\n";
    } else {
        out += std::string(program.name) + " [--help | --version]\n";
        for (const Command& command : program.commands)
            out += "       " + synopsis(program, command) + "\n";
    }
    out += "\n" + wrapped(program.description, 0, 79);
    if (!program.commands.empty()) {
        out += "\nCommands:\n";
        std::size_t width = 0;
        for (const Command& command : program.commands)
            width = std::max(width, command.name.size());
        for (const Command& command : program.commands) {
            std::string name(command.name);
            name.resize(width, ' ');
            out += "  " + name + "  " + std::string(command.summary) + "\n";
        }
    }
    out += "\nOptions:\n";
    option_table(out, program.options);
    if (!program.command_options.empty()) {
        out += "\nOptions of every command:\n";
        option_table(out, program.command_options);
    }
    if (!program.commands.empty()) {
        out += "\nRun '" + std::string(program.name) +
               " COMMAND --help' for the options of a command, 'man " + std::string(program.name) +
               "' for the settings and exit statuses.\n";
    }
    return out;
}

std::string command_help(const Program& program, const Command& command) {
    std::string out = "usage: " + synopsis(program, command) + "\n\n";
    out += wrapped(command.description, 0, 79);
    out += "\nOptions:\n";
    std::vector<Option> options = command.options;
    options.insert(options.end(), program.command_options.begin(), program.command_options.end());
    option_table(out, options);
    return out;
}

std::string man_page(const Program& program) {
    std::string out = ".TH " + upper_ascii(program.name) + " 1 \"\" \"sandpiper " +
                      std::string(version()) + "\" \"User Commands\"\n";
    out += ".SH NAME\n" + roff(program.name) + " \\- " + roff(program.summary) + "\n";
    out += ".SH SYNOPSIS\n";
    if (program.commands.empty()) {
        out += ".B " + roff(program.name) + "\n" + roff(program.synopsis) + "\n";
    } else {
        out += ".B " + roff(program.name) + "\n[\\-\\-help | \\-\\-version]\n";
        for (const Command& command : program.commands) {
            out += ".br\n.B " + roff(program.name) + "\n" +
                   roff(synopsis(program, command).substr(program.name.size() + 1)) + "\n";
        }
    }
    out += ".SH DESCRIPTION\n" + roff(program.description) + "\n";
    if (!program.commands.empty()) {
        out += ".SH COMMANDS\n";
        for (const Command& command : program.commands) {
            out += ".SS " + roff(synopsis(program, command)) + "\n";
            out += roff(command.description) + "\n";
            man_options(out, command.options);
        }
    }
    out += ".SH OPTIONS\n";
    man_options(out, program.options);
    if (!program.command_options.empty()) {
        out += ".PP\nEvery command also takes:\n";
        man_options(out, program.command_options);
    }
    man_entries(out, "ENVIRONMENT", program.environment);
    man_entries(out, "FILES", program.files);
    man_entries(out, "EXIT STATUS", program.exit_status);
    out += ".SH SEE ALSO\n" + roff(program.see_also) + "\n";
    return out;
}

std::string bash_completion(const Program& program) {
    std::string function = "_";
    for (const char c : program.name) function += c == '-' ? '_' : c;
    std::string commands;
    for (const Command& command : program.commands) {
        if (!commands.empty()) commands += ' ';
        commands += command.name;
    }
    std::string out = "# bash completion for " + std::string(program.name) + "\n";
    out += function + "() {\n";
    out += "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n";
    out += "    local command= i\n";
    out += "    for ((i = 1; i < COMP_CWORD; i++)); do\n";
    out +=
        "        case ${COMP_WORDS[i]} in -*) ;; *) command=${COMP_WORDS[i]}; break ;; "
        "esac\n";
    out += "    done\n";
    out += "    case $command in\n";
    out += "        '')\n";
    out += "            COMPREPLY=($(compgen -W \"" + commands + " " + words(program.options) +
           "\" -- \"$cur\"))\n";
    out += "            ;;\n";
    for (const Command& command : program.commands) {
        out += "        " + std::string(command.name) + ")\n";
        out += "            case $prev in\n";
        completion_arguments(out, command.options);
        completion_arguments(out, program.command_options);
        out += "            esac\n";
        std::string offered = words(command.options);
        if (!program.command_options.empty()) offered += " " + words(program.command_options);
        out += "            COMPREPLY=($(compgen -W \"" + offered + "\" -- \"$cur\"))\n";
        out += "            ;;\n";
    }
    out += "    esac\n";
    out += "}\n";
    out += "complete -F " + function + " " + std::string(program.name) + "\n";
    return out;
}

}  // namespace sandpiper::manual

#include "db/JetSql.h"

#include <algorithm>

#include "base/AsciiText.h"
#include "db/JetValues.h"

namespace sandpiper::db {
namespace {

enum class Tok { Space, Word, Name, String, Number, Date, Question, Punct };

struct Token {
    Tok kind;
    std::string text;  // Name and String: the content; Date: the stored form
};

dao::DbStatus syntax(std::string detail) {
    return {dao::DbError::Syntax, std::move(detail)};
}

bool is_word_start(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80;
}

bool is_word_char(unsigned char c) {
    return is_word_start(c) || (c >= '0' && c <= '9');
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Reads a quoted run that ends at `close`, where a doubled `close` stands for itself.
bool read_quoted(std::string_view s, std::size_t& pos, char close, std::string& out) {
    ++pos;
    while (pos < s.size()) {
        if (s[pos] == close) {
            if (close != ']' && pos + 1 < s.size() && s[pos + 1] == close) {
                out += close;
                pos += 2;
                continue;
            }
            ++pos;
            return true;
        }
        out += s[pos++];
    }
    return false;
}

dao::DbStatus tokenize(std::string_view s, std::vector<Token>& tokens) {
    std::size_t pos = 0;
    while (pos < s.size()) {
        const auto c = static_cast<unsigned char>(s[pos]);
        if (is_ascii_blank(static_cast<char>(c))) {
            while (pos < s.size() && is_ascii_blank(s[pos])) ++pos;
            tokens.push_back({Tok::Space, " "});
        } else if (c == '\'' || c == '"') {
            Token t{Tok::String, {}};
            if (!read_quoted(s, pos, static_cast<char>(c), t.text)) {
                return syntax("a text literal is not closed");
            }
            tokens.push_back(std::move(t));
        } else if (c == '[') {
            Token t{Tok::Name, {}};
            if (!read_quoted(s, pos, ']', t.text)) return syntax("a [name] is not closed");
            tokens.push_back(std::move(t));
        } else if (c == '#') {
            const auto close = s.find('#', pos + 1);
            if (close == std::string_view::npos) return syntax("a #date# is not closed");
            const auto date = parse_date(s.substr(pos + 1, close - pos - 1));
            if (!date) return syntax("not a date: " + std::string(s.substr(pos, close - pos + 1)));
            tokens.push_back({Tok::Date, format_stored_date(*date)});
            pos = close + 1;
        } else if (is_digit(static_cast<char>(c)) ||
                   (c == '.' && pos + 1 < s.size() && is_digit(s[pos + 1]))) {
            const auto start = pos;
            while (pos < s.size() && (is_digit(s[pos]) || s[pos] == '.')) ++pos;
            if (pos < s.size() && (s[pos] == 'e' || s[pos] == 'E')) {
                ++pos;
                if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) ++pos;
                while (pos < s.size() && is_digit(s[pos])) ++pos;
            }
            tokens.push_back({Tok::Number, std::string(s.substr(start, pos - start))});
        } else if (is_word_start(c)) {
            const auto start = pos;
            while (pos < s.size() && is_word_char(static_cast<unsigned char>(s[pos]))) ++pos;
            tokens.push_back({Tok::Word, std::string(s.substr(start, pos - start))});
        } else if (c == '?') {
            tokens.push_back({Tok::Question, "?"});
            ++pos;
        } else if (c == '&') {
            tokens.push_back({Tok::Punct, "||"});
            ++pos;
        } else {
            tokens.push_back({Tok::Punct, std::string(1, static_cast<char>(c))});
            ++pos;
        }
    }
    return {};
}

bool is_word(const Token& t, std::string_view upper) {
    return t.kind == Tok::Word && upper_ascii(t.text) == upper;
}

bool is_punct(const Token& t, std::string_view p) {
    return t.kind == Tok::Punct && t.text == p;
}

bool is_identifier(const Token& t) {
    return t.kind == Tok::Word || t.kind == Tok::Name;
}

// Index of the next token that is not a blank, at or after `i`; tokens.size() at the end.
std::size_t skip_space(const std::vector<Token>& tokens, std::size_t i);

// True when the reference just before `i` is compared with TRUE or FALSE: a column of
// another type that holds Yes/No values ('0', 'False', -1...) is then read as one.
bool compared_with_yes_no(const std::vector<Token>& tokens, std::size_t i, std::size_t end) {
    i = skip_space(tokens, i);
    bool compared = false;
    while (i < end &&
           (is_punct(tokens[i], "=") || is_punct(tokens[i], "<") || is_punct(tokens[i], ">"))) {
        compared = true;
        i = skip_space(tokens, i + 1);
    }
    return compared && i < end && (is_word(tokens[i], "TRUE") || is_word(tokens[i], "FALSE"));
}

std::size_t skip_space(const std::vector<Token>& tokens, std::size_t i) {
    while (i < tokens.size() && tokens[i].kind == Tok::Space) ++i;
    return i;
}

bool is_clause_word(const Token& t) {
    static constexpr std::string_view kWords[] = {
        "WHERE",     "ORDER",  "GROUP",  "HAVING",  "JOIN",  "INNER", "LEFT",   "RIGHT",
        "OUTER",     "CROSS",  "ON",     "UNION",   "LIMIT", "SET",   "VALUES", "SELECT",
        "INTERSECT", "EXCEPT", "WINDOW", "NATURAL", "FULL",  "USING", "DEFAULT"};
    if (t.kind != Tok::Word) return false;
    const std::string u = upper_ascii(t.text);
    return std::find(std::begin(kWords), std::end(kWords), u) != std::end(kWords);
}

struct Context {
    Dialect dialect = Dialect::Sqlite;
    const TableLookup* lookup = nullptr;
    std::vector<const TableInfo*> tables;
    std::vector<std::string> declared;  // PARAMETERS names, in order
    bool where = false;
    int next_question = 0;    // the last number given to a "?"
    bool table_next = false;  // the next name is a table's (after FROM, INTO, TABLE...)
};

bool names_a_table_next(const Token& t) {
    return is_word(t, "FROM") || is_word(t, "JOIN") || is_word(t, "UPDATE") || is_word(t, "INTO") ||
           is_word(t, "TABLE");
}

const ColumnInfo* find_column(const Context& ctx, std::string_view name) {
    for (const TableInfo* table : ctx.tables) {
        const int index = table->index_of(name);
        if (index >= 0) return &table->columns[static_cast<std::size_t>(index)];
    }
    return nullptr;
}

int declared_index(const Context& ctx, std::string_view name) {
    for (std::size_t i = 0; i < ctx.declared.size(); ++i) {
        if (compare_ignoring_case(ctx.declared[i], name) == 0) return static_cast<int>(i) + 1;
    }
    return 0;
}

std::string identifier_text(const Token& t) {
    return t.kind == Tok::Name ? quote_name(t.text) : t.text;
}

std::string placeholder(const Context& ctx, int n) {
    return (ctx.dialect == Dialect::Postgres ? "$" : "?") + std::to_string(n);
}

// PostgreSQL matches a quoted name exactly, so a table is named as it was created.
std::string table_text(const Context& ctx, const Token& t) {
    if (ctx.dialect == Dialect::Postgres && ctx.lookup && *ctx.lookup) {
        if (const TableInfo* table = (*ctx.lookup)(t.text)) return quote_name(table->name);
    }
    return quote_name(t.text);
}

// A column reference in a condition, group or sort, as the dialect compares it.
// `with_yes_no`: it is compared with TRUE or FALSE, so a text column holding '0' or 'False'
// is read as the Yes/No it stands for.
std::string compared_reference(const Context& ctx, const ColumnInfo& column,
                               const std::string& reference, bool with_yes_no) {
    if (ctx.dialect == Dialect::Sqlite) {
        if (column.is_yes_no() || with_yes_no)
            return std::string(kYesNoFunction) + "(" + reference + ")";
        return "(" + reference + " COLLATE " + kCaseBlindCollation + ")";
    }
    // True may be stored as -1, and a Boolean column compares as 1/0 like the others.
    if (column.is_yes_no()) return "abs(CAST(" + reference + " AS integer))";
    if (with_yes_no && column.kind == ColumnKind::Text) {
        return "(CASE WHEN lower(" + reference + ") IN ('true', 'yes', 'on', '-1', '1') THEN 1 " +
               "WHEN lower(" + reference + ") IN ('false', 'no', 'off', '0') THEN 0 END)";
    }
    if (column.kind == ColumnKind::Text) {
        return "(" + reference + " COLLATE \"" + kPgCaseBlindCollation + "\")";
    }
    return reference;
}

// A reference at tokens[i], possibly qualified: name, or qualifier.name.
struct Reference {
    std::size_t last;           // its last token
    const Token* qualifier;     // nullptr when unqualified
    const Token* column_token;  // the name itself
    bool is_call;               // followed by "(": a function, not a column
};

Reference read_reference(const std::vector<Token>& tokens, std::size_t i, std::size_t end) {
    Reference r{i, nullptr, &tokens[i], false};
    const std::size_t dot = skip_space(tokens, i + 1);
    if (dot < end && is_punct(tokens[dot], ".")) {
        const std::size_t after = skip_space(tokens, dot + 1);
        if (after < end && is_identifier(tokens[after])) {
            r.last = after;
            r.qualifier = &tokens[i];
            r.column_token = &tokens[after];
        }
    }
    const std::size_t next = skip_space(tokens, r.last + 1);
    r.is_call = next < end && is_punct(tokens[next], "(");
    return r;
}

void emit_postgres_reference(const std::vector<Token>& tokens, std::size_t& i, std::size_t end,
                             Context& ctx, std::string& out) {
    const Token& t = tokens[i];
    const auto [last, qualifier, column_token, is_call] = read_reference(tokens, i, end);
    const ColumnInfo* column = is_call ? nullptr : find_column(ctx, column_token->text);
    if (column) {
        std::string reference;
        if (qualifier) {
            // A qualifier that names no table is an alias, spelled as it was declared.
            const bool is_table = ctx.lookup && *ctx.lookup && (*ctx.lookup)(qualifier->text);
            reference =
                (is_table ? table_text(ctx, *qualifier) : identifier_text(*qualifier)) + ".";
        }
        reference += quote_name(column->name);
        out += ctx.where ? compared_reference(ctx, *column, reference,
                                              compared_with_yes_no(tokens, last + 1, end))
                         : reference;
        i = last;
    } else if (t.kind == Tok::Word && !qualifier && is_word(t, "TRUE")) {
        out += "1";
    } else if (t.kind == Tok::Word && !qualifier && is_word(t, "FALSE")) {
        out += "0";
    } else if (ctx.lookup && *ctx.lookup && (*ctx.lookup)(t.text)) {
        out += table_text(ctx, t);  // a second table of a FROM list, or a qualifier
    } else {
        out += identifier_text(t);
    }
}

void emit(const std::vector<Token>& tokens, std::size_t begin, std::size_t end, Context& ctx,
          std::string& out) {
    for (std::size_t i = begin; i < end; ++i) {
        const Token& t = tokens[i];
        if (t.kind != Tok::Space && t.kind != Tok::Word && t.kind != Tok::Name) {
            ctx.table_next = false;
        }
        switch (t.kind) {
            case Tok::Space:
            case Tok::Number:
            case Tok::Punct:
                out += t.text;
                break;
            case Tok::String:
            case Tok::Date: {
                // PostgreSQL settles a bare quoted text as a text where nothing around it
                // names its type, as in a subquery's select list; a date literal says so.
                if (t.kind == Tok::Date && ctx.dialect == Dialect::Postgres) {
                    out += t.text.find(' ') == std::string::npos ? "DATE " : "TIMESTAMP ";
                }
                out += '\'';
                for (char c : t.text) {
                    if (c == '\'') out += '\'';
                    out += c;
                }
                out += '\'';
                break;
            }
            case Tok::Question:
                out +=
                    placeholder(ctx, static_cast<int>(ctx.declared.size()) + ++ctx.next_question);
                break;
            case Tok::Word:
            case Tok::Name: {
                // A table name is always quoted: Jet names such as "Nothing" or "Values"
                // are words of SQLite's own grammar.
                if (ctx.table_next) {
                    if (is_word(t, "IF") || is_word(t, "NOT") || is_word(t, "EXISTS")) {
                        out += t.text;
                        break;
                    }
                    ctx.table_next = false;
                    out += table_text(ctx, t);
                    break;
                }
                if (names_a_table_next(t)) ctx.table_next = true;
                if (t.kind == Tok::Name) {
                    if (const int n = declared_index(ctx, t.text)) {
                        out += placeholder(ctx, n);
                        break;
                    }
                }
                // Conditions, groups and sorts compare texts without regard to case.
                if (is_word(t, "WHERE") || is_word(t, "ON") || is_word(t, "GROUP") ||
                    is_word(t, "HAVING") || is_word(t, "ORDER")) {
                    ctx.where = true;
                }
                if (ctx.dialect == Dialect::Postgres) {
                    emit_postgres_reference(tokens, i, end, ctx, out);
                    break;
                }
                const auto [last, qualifier, column_token, is_call] =
                    read_reference(tokens, i, end);
                std::string reference = quote_name(t.text);
                if (qualifier) reference += "." + quote_name(column_token->text);
                const ColumnInfo* column =
                    ctx.where && !is_call ? find_column(ctx, column_token->text) : nullptr;
                if (column) {
                    out += compared_reference(ctx, *column, reference,
                                              compared_with_yes_no(tokens, last + 1, end));
                    i = last;
                } else if (t.kind == Tok::Word && last == i && is_word(t, "TRUE")) {
                    out += "1";
                } else if (t.kind == Tok::Word && last == i && is_word(t, "FALSE")) {
                    out += "0";
                } else {
                    out += identifier_text(t);
                }
                break;
            }
        }
    }
}

// A Jet column type in PostgreSQL's terms: Yes/No as the engine's own type, a sized TEXT or
// CHAR as VARCHAR (Jet never pads a text with blanks), and the Jet names PostgreSQL lacks.
std::string postgres_type(const std::string& upper, const std::string& size) {
    if (upper == "BOOLEAN" || upper == "BOOL" || upper == "BIT" || upper == "YESNO" ||
        upper == "LOGICAL") {
        return kPgYesNoType;
    }
    if (upper == "TEXT" || upper == "CHAR" || upper == "VARCHAR" || upper == "CHARACTER" ||
        upper == "NVARCHAR" || upper == "NCHAR" || upper == "STRING" ||
        upper == "CHARACTER VARYING") {
        return size.empty() ? "text" : "varchar" + size;
    }
    if (upper == "MEMO" || upper == "LONGTEXT" || upper == "NTEXT" || upper == "CLOB")
        return "text";
    if (upper == "DATETIME") return "timestamp";
    if (upper == "LONG" || upper == "INT" || upper == "INTEGER") return "integer";
    if (upper == "SHORT" || upper == "BYTE" || upper == "TINYINT") return "smallint";
    if (upper == "DOUBLE" || upper == "FLOAT") return "double precision";
    if (upper == "SINGLE") return "real";
    if (upper == "CURRENCY" || upper == "MONEY") return "numeric(19,4)";
    return upper + size;
}

// CREATE TABLE name (column type ..., ...) in the PostgreSQL dialect: each column keeps the
// spelling it was given, its type is spelled in PostgreSQL's terms, and the table gains the
// hidden row key. False when the statement has another shape.
bool emit_postgres_create_table(const std::vector<Token>& tokens, std::size_t first, Context& ctx,
                                std::string& out) {
    std::size_t i = skip_space(tokens, first + 1);
    if (i >= tokens.size() || !is_word(tokens[i], "TABLE")) return false;
    std::string head = "CREATE TABLE ";
    i = skip_space(tokens, i + 1);
    while (i < tokens.size() && (is_word(tokens[i], "IF") || is_word(tokens[i], "NOT") ||
                                 is_word(tokens[i], "EXISTS"))) {
        head += upper_ascii(tokens[i].text) + " ";
        i = skip_space(tokens, i + 1);
    }
    // A quoted name, which Jet would read as a text, can only be a name here.
    const auto is_name = [](const Token& t) { return is_identifier(t) || t.kind == Tok::String; };
    if (i >= tokens.size() || !is_name(tokens[i])) return false;
    head += quote_name(tokens[i].text) + " (";
    i = skip_space(tokens, i + 1);
    if (i >= tokens.size() || !is_punct(tokens[i], "(")) return false;
    ++i;
    std::string body;
    while (true) {
        const std::size_t start = skip_space(tokens, i);
        std::size_t end = start;
        int depth = 0;
        for (; end < tokens.size(); ++end) {
            if (is_punct(tokens[end], "(")) ++depth;
            if (is_punct(tokens[end], ")") && depth-- == 0) break;
            if (depth == 0 && is_punct(tokens[end], ",")) break;
        }
        if (end >= tokens.size() || start >= end) return false;
        if (!body.empty()) body += ", ";
        const Token& name = tokens[start];
        if (is_word(name, "CONSTRAINT") || is_word(name, "PRIMARY") || is_word(name, "UNIQUE") ||
            is_word(name, "CHECK") || is_word(name, "FOREIGN")) {
            emit(tokens, start, end, ctx, body);
        } else {
            if (!is_name(name)) return false;
            body += quote_name(name.text);
            std::size_t t = skip_space(tokens, start + 1);
            if (t < end && tokens[t].kind == Tok::Word) {
                std::string type = upper_ascii(tokens[t].text);
                t = skip_space(tokens, t + 1);
                if (t < end && (is_word(tokens[t], "PRECISION") || is_word(tokens[t], "VARYING"))) {
                    type += " " + upper_ascii(tokens[t].text);
                    t = skip_space(tokens, t + 1);
                }
                std::string size;
                if (t < end && is_punct(tokens[t], "(")) {
                    std::size_t close = t;
                    while (close < end && !is_punct(tokens[close], ")")) ++close;
                    if (close >= end) return false;
                    for (std::size_t k = t; k <= close; ++k) {
                        if (tokens[k].kind != Tok::Space) size += tokens[k].text;
                    }
                    t = close + 1;
                }
                body += " " + postgres_type(type, size);
            }
            t = skip_space(tokens, t);
            if (t < end) body += " ";
            emit(tokens, t, end, ctx, body);
        }
        if (is_punct(tokens[end], ")")) {
            i = end + 1;
            break;
        }
        i = end + 1;
    }
    out += head + body + ", " + quote_name(kPgRowKey) +
           " bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY)";
    emit(tokens, i, tokens.size(), ctx, out);
    return true;
}

// Removes a leading "PARAMETERS name type, ...;" and records the names.
dao::DbStatus take_parameters(std::vector<Token>& tokens, Context& ctx) {
    std::size_t i = skip_space(tokens, 0);
    if (i >= tokens.size() || !is_word(tokens[i], "PARAMETERS")) return {};
    ++i;
    while (true) {
        i = skip_space(tokens, i);
        if (i >= tokens.size() || !is_identifier(tokens[i])) {
            return syntax("PARAMETERS needs a name for each parameter");
        }
        ctx.declared.push_back(tokens[i].text);
        int depth = 0;
        for (++i; i < tokens.size(); ++i) {
            if (is_punct(tokens[i], "(")) ++depth;
            if (is_punct(tokens[i], ")")) --depth;
            if (depth == 0 && (is_punct(tokens[i], ",") || is_punct(tokens[i], ";"))) break;
        }
        if (i >= tokens.size()) return syntax("PARAMETERS must end with ;");
        if (is_punct(tokens[i++], ";")) break;
    }
    tokens.erase(tokens.begin(), tokens.begin() + static_cast<std::ptrdiff_t>(i));
    return {};
}

// Drops trailing blanks and semicolons; refuses anything after a top-level semicolon.
dao::DbStatus trim_statement_end(std::vector<Token>& tokens) {
    int depth = 0;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (is_punct(tokens[i], "(")) ++depth;
        if (is_punct(tokens[i], ")")) --depth;
        if (depth == 0 && is_punct(tokens[i], ";")) {
            for (std::size_t j = i; j < tokens.size(); ++j) {
                if (tokens[j].kind != Tok::Space && !is_punct(tokens[j], ";")) {
                    return syntax("only one statement can be run at a time");
                }
            }
            tokens.resize(i);
            break;
        }
    }
    while (!tokens.empty() && tokens.back().kind == Tok::Space) tokens.pop_back();
    return {};
}

void collect_tables(const std::vector<Token>& tokens, const TableLookup& lookup, Context& ctx) {
    if (!lookup) return;
    auto add = [&](std::size_t i) {
        if (i < tokens.size() && is_identifier(tokens[i])) {
            if (const TableInfo* table = lookup(tokens[i].text)) ctx.tables.push_back(table);
        }
    };
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const Token& t = tokens[i];
        if (is_word(t, "JOIN") || is_word(t, "UPDATE") || is_word(t, "INTO")) {
            add(skip_space(tokens, i + 1));
        } else if (is_word(t, "FROM")) {
            std::size_t j = skip_space(tokens, i + 1);
            while (j < tokens.size()) {
                add(j);
                j = skip_space(tokens, j + 1);
                if (j < tokens.size() && is_word(tokens[j], "AS")) j = skip_space(tokens, j + 1);
                if (j < tokens.size() && is_identifier(tokens[j]) && !is_clause_word(tokens[j])) {
                    j = skip_space(tokens, j + 1);  // an alias
                }
                if (j >= tokens.size() || !is_punct(tokens[j], ",")) break;
                j = skip_space(tokens, j + 1);
            }
        }
    }
}

// Recognises "SELECT * | a, b FROM table [WHERE ...] [ORDER BY ...]".
void find_single_table(const std::vector<Token>& tokens, Context ctx, Translation& out) {
    std::size_t i = skip_space(tokens, 0);
    if (i >= tokens.size() || !is_word(tokens[i], "SELECT")) return;
    Translation::SingleTable single;
    i = skip_space(tokens, i + 1);
    if (i < tokens.size() && is_punct(tokens[i], "*")) {
        i = skip_space(tokens, i + 1);
    } else {
        while (i < tokens.size() && is_identifier(tokens[i]) && !is_word(tokens[i], "FROM")) {
            single.columns.push_back(tokens[i].text);
            i = skip_space(tokens, i + 1);
            if (i >= tokens.size() || !is_punct(tokens[i], ",")) break;
            i = skip_space(tokens, i + 1);
        }
        if (single.columns.empty()) return;
    }
    if (i >= tokens.size() || !is_word(tokens[i], "FROM")) return;
    const std::size_t table = skip_space(tokens, i + 1);
    if (table >= tokens.size() || !is_identifier(tokens[table]) || is_clause_word(tokens[table])) {
        return;
    }
    const std::size_t after = skip_space(tokens, table + 1);
    if (after < tokens.size() && !is_word(tokens[after], "WHERE") &&
        !is_word(tokens[after], "ORDER")) {
        return;
    }
    int depth = 0;
    for (std::size_t j = after; j < tokens.size(); ++j) {
        if (is_punct(tokens[j], "(")) ++depth;
        if (is_punct(tokens[j], ")")) --depth;
        if (depth == 0 && (is_word(tokens[j], "GROUP") || is_word(tokens[j], "HAVING") ||
                           is_word(tokens[j], "UNION") || is_word(tokens[j], "INTERSECT") ||
                           is_word(tokens[j], "EXCEPT") || is_word(tokens[j], "LIMIT") ||
                           is_word(tokens[j], "JOIN"))) {
            return;
        }
    }
    single.table = tokens[table].text;
    ctx.where = false;
    ctx.next_question = 0;
    ctx.table_next = true;
    if (ctx.dialect == Dialect::Postgres) {
        single.from_sql = "FROM ";
        emit(tokens, table, tokens.size(), ctx, single.from_sql);
        for (std::size_t j = after; j < tokens.size(); ++j) {
            if (is_word(tokens[j], "ORDER")) single.ordered = true;
        }
    } else {
        single.rowid_sql = "SELECT rowid FROM ";
        emit(tokens, table, tokens.size(), ctx, single.rowid_sql);
    }
    out.single_table = std::move(single);
}

}  // namespace

std::string quote_name(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

bool is_table_name(std::string_view source, std::string& name) {
    std::vector<Token> tokens;
    if (!tokenize(source, tokens).ok()) return false;
    std::vector<const Token*> solid;
    for (const Token& t : tokens) {
        if (t.kind != Tok::Space) solid.push_back(&t);
    }
    if (solid.size() != 1 || !is_identifier(*solid[0])) return false;
    if (solid[0]->kind == Tok::Word && is_clause_word(*solid[0])) return false;
    name = solid[0]->text;
    return true;
}

dao::DbStatus translate_statement(std::string_view jet, const TableLookup& tables, Translation& out,
                                  Dialect dialect) {
    std::vector<Token> tokens;
    if (auto status = tokenize(jet, tokens); !status) return status;
    Context ctx;
    ctx.dialect = dialect;
    ctx.lookup = &tables;
    if (auto status = take_parameters(tokens, ctx); !status) return status;
    if (auto status = trim_statement_end(tokens); !status) return status;
    const std::size_t first = skip_space(tokens, 0);
    if (first >= tokens.size()) return syntax("the statement is empty");
    collect_tables(tokens, tables, ctx);

    out = Translation{};
    out.is_select = is_word(tokens[first], "SELECT");
    if (out.is_select) find_single_table(tokens, ctx, out);
    if (dialect != Dialect::Postgres || !is_word(tokens[first], "CREATE") ||
        !emit_postgres_create_table(tokens, first, ctx, out.sql)) {
        out.sql.clear();
        emit(tokens, first, tokens.size(), ctx, out.sql);
    }
    out.parameter_count = static_cast<int>(ctx.declared.size()) + ctx.next_question;
    return {};
}

dao::DbStatus translate_filter(std::string_view jet, const TableInfo& table, Translation& out,
                               Dialect dialect) {
    std::vector<Token> tokens;
    if (auto status = tokenize(jet, tokens); !status) return status;
    int depth = 0;
    for (const Token& t : tokens) {
        if (t.kind == Tok::Question) return syntax("a filter cannot take parameters");
        if (is_punct(t, ";")) return syntax("a filter is an expression, not a statement");
        if (is_punct(t, "(")) ++depth;
        if (is_punct(t, ")") && --depth < 0) return syntax("unbalanced parentheses in filter");
    }
    if (depth != 0) return syntax("unbalanced parentheses in filter");
    if (skip_space(tokens, 0) >= tokens.size()) return syntax("the filter is empty");
    Context ctx;
    ctx.dialect = dialect;
    ctx.tables.push_back(&table);
    ctx.where = true;
    out = Translation{};
    emit(tokens, 0, tokens.size(), ctx, out.sql);
    return {};
}

}  // namespace sandpiper::db

#include "tests/db/EngineBehaviour.h"

#include "db/Inventory.h"

namespace sandpiper::dbtest {

using dao::DbError;
using dao::Value;

::testing::AssertionResult Ok(const dao::DbStatus& status) {
    if (status.ok()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "error " << static_cast<int>(status.error) << ": " << status.detail;
}

void EngineBehaviour::SetUp() {
    under_test_ = GetParam().make();
    engine_ = under_test_->make_engine();
    path_ = under_test_->create_empty_database();
    ASSERT_TRUE(Ok(engine_->Workspaces(0).OpenDatabase(path_, db_)));
}

void EngineBehaviour::TearDown() {
    if (db_) db_->Close();
    if (engine_) engine_->Workspaces(0).Close();
}

void EngineBehaviour::execute(std::initializer_list<std::string_view> statements) {
    for (std::string_view statement : statements) {
        ASSERT_TRUE(Ok(db_->Execute(statement))) << statement;
    }
}

std::unique_ptr<dao::Recordset> EngineBehaviour::open(std::string_view source, int type,
                                                      std::span<const Value> params) {
    std::unique_ptr<dao::Recordset> set;
    EXPECT_TRUE(Ok(db_->OpenRecordset(source, type, set, params))) << source;
    return set;
}

std::unique_ptr<dao::Recordset> EngineBehaviour::filtered(std::string_view table,
                                                          std::string_view filter) {
    auto base = open(table);
    std::unique_ptr<dao::Recordset> set;
    if (!base) return set;
    EXPECT_TRUE(Ok(base->SetFilter(filter)));
    EXPECT_TRUE(Ok(base->OpenRecordset(set))) << filter;
    return set;
}

std::string EngineBehaviour::text(dao::Recordset& set, std::string_view column) {
    Value value;
    const auto status = set.GetField(column, value);
    EXPECT_TRUE(Ok(status)) << column;
    if (!status) return "<failed>";
    return dao::as_text(value).value_or("<Null>");
}

std::int64_t EngineBehaviour::count(dao::Recordset& set) {
    std::int64_t n = -1;
    set.MoveLast();
    EXPECT_TRUE(Ok(set.RecordCount(n)));
    set.MoveFirst();
    return n;
}

std::vector<std::string> EngineBehaviour::column_values(std::string_view table,
                                                        std::string_view column) {
    std::vector<std::string> values;
    auto set = open(table);
    if (!set) return values;
    const std::int64_t n = count(*set);
    for (std::int64_t i = 0; i < n; ++i) {
        values.push_back(text(*set, column));
        set->MoveNext();
    }
    return values;
}

void EngineBehaviour::reopen() {
    db_->Close();
    db_.reset();
    ASSERT_TRUE(Ok(engine_->Workspaces(0).OpenDatabase(path_, db_)));
}

namespace {

const Value kTrue{true};
const Value kFalse{false};

Value text_value(std::string s) {
    return Value{std::move(s)};
}

// -- Case ------------------------------------------------------------------------------

struct CaseCase {
    const char* stored;
    const char* sought;
    bool found;
};

TEST_P(EngineBehaviour, TextsCompareWithoutRegardToCaseInQueriesAndFilters) {
    const CaseCase cases[] = {
        {"Yamada", "YAMADA", true},   {"yamada", "YAMADA", true},
        {"YAMADA", "YAMADA", true},   {"Yamada", "YAMADB", false},
        {"Yamada", "YAMADA ", false}, {"ｙａｍａｄａ", "ＹＡＭＡＤＡ", true},
        {"müller", "MÜLLER", true},   {"山田", "山田", true},
        {"O'Brien", "O'BRIEN", true}, {"", "", true},
    };
    execute({"CREATE TABLE ID_Table (ID VARCHAR(50), name VARCHAR(50), Position VARCHAR(50))"});
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.stored) + " / " + c.sought);
        execute({"DELETE FROM ID_Table"});
        auto add = open("ID_Table");
        ASSERT_TRUE(Ok(add->AddNew()));
        ASSERT_TRUE(Ok(add->SetField("ID", text_value(c.stored))));
        ASSERT_TRUE(Ok(add->SetField("name", text_value("found"))));
        ASSERT_TRUE(Ok(add->Update()));

        const Value params[] = {text_value(c.sought)};
        auto lookup = open(inventory::kDirectoryLookupQuery, dao::dbOpenDefault, params);
        EXPECT_EQ(count(*lookup), c.found ? 1 : 0);

        std::string quoted;
        for (const char* p = c.sought; *p; ++p) quoted += *p == '\'' ? "''" : std::string(1, *p);
        auto set = filtered("ID_Table", "[id] = '" + quoted + "'");
        EXPECT_EQ(count(*set), c.found ? 1 : 0);
    }
}

TEST_P(EngineBehaviour, ColumnNamesMatchWithoutRegardToCase) {
    execute(
        {"CREATE TABLE System_Information (IP_address VARCHAR(15), update_flag BOOLEAN, "
         "Update_Date DATE)",
         "INSERT INTO System_Information VALUES ('10.0.0.1', FALSE, NULL)"});
    auto set = filtered("SYSTEM_INFORMATION", "[Update_Flag] = FALSE");
    ASSERT_EQ(count(*set), 1);
    EXPECT_EQ(text(*set, "ip_ADDRESS"), "10.0.0.1");
    ASSERT_TRUE(Ok(set->Edit()));
    ASSERT_TRUE(Ok(set->SetField("Update_date", text_value("2026/12/22"))));
    ASSERT_TRUE(Ok(set->SetField("UPDATE_FLAG", kTrue)));
    ASSERT_TRUE(Ok(set->Update()));
    EXPECT_EQ(text(*set, "update_date"), "2026/12/22");
    EXPECT_EQ(text(*set, "Update_Flag"), "True");
}

// -- The directory lookup --------------------------------------------------------------

TEST_P(EngineBehaviour, LookupOfAnIdWithAnApostropheFindsItsRowAndChangesNothing) {
    execute({"CREATE TABLE ID_Table (ID VARCHAR(50), name VARCHAR(50), Position VARCHAR(50))",
             "INSERT INTO ID_Table VALUES ('smith', 'Ann Smith', 'Clerk')",
             "INSERT INTO ID_Table VALUES ('o''brien', 'Pat O''Brien', NULL)",
             "INSERT INTO ID_Table VALUES ('jones', NULL, 'Chief')"});
    const std::vector<std::string> before = column_values("ID_Table", "ID");

    const Value obrien[] = {text_value("O'BRIEN")};
    auto found = open(inventory::kDirectoryLookupQuery, dao::dbOpenDefault, obrien);
    ASSERT_EQ(count(*found), 1);
    EXPECT_EQ(text(*found, "name"), "Pat O'Brien");
    EXPECT_EQ(text(*found, "Position"), "<Null>");
    found->Close();

    // Texts that would change the statement if they were pasted into it.
    for (const char* id : {"' OR ''='", "X'; DELETE FROM ID_Table; --", "SMITH' --"}) {
        const Value param[] = {text_value(id)};
        auto none = open(inventory::kDirectoryLookupQuery, dao::dbOpenDefault, param);
        EXPECT_EQ(count(*none), 0) << id;
    }
    EXPECT_EQ(column_values("ID_Table", "ID"), before);
    EXPECT_EQ(column_values("ID_Table", "name"),
              (std::vector<std::string>{"Ann Smith", "Pat O'Brien", "<Null>"}));
}

// -- Dynasets --------------------------------------------------------------------------

TEST_P(EngineBehaviour, FilteredSetKeepsItsRowsAndPositionWhenAStoredRowNoLongerMatches) {
    execute({"CREATE TABLE System_Information (IP_address VARCHAR(15), update_flag BOOLEAN)",
             "INSERT INTO System_Information VALUES ('10.0.0.1', FALSE)",
             "INSERT INTO System_Information VALUES ('10.0.0.2', TRUE)",
             "INSERT INTO System_Information VALUES ('10.0.0.3', FALSE)",
             "INSERT INTO System_Information VALUES ('10.0.0.4', FALSE)"});
    auto pending = filtered("System_Information", inventory::kPendingHostsFilter);
    ASSERT_EQ(count(*pending), 3);
    for (const char* address : {"10.0.0.1", "10.0.0.3", "10.0.0.4"}) {
        ASSERT_EQ(text(*pending, "IP_address"), address);
        ASSERT_TRUE(Ok(pending->Edit()));
        ASSERT_TRUE(Ok(pending->SetField("update_flag", kTrue)));
        ASSERT_TRUE(Ok(pending->Update()));
        // Still on the stored row, which no longer matches the filter.
        EXPECT_EQ(text(*pending, "IP_address"), address);
        EXPECT_EQ(text(*pending, "update_flag"), "True");
        std::int64_t n = 0;
        EXPECT_TRUE(Ok(pending->RecordCount(n)));
        EXPECT_EQ(n, 3);
        ASSERT_TRUE(Ok(pending->MoveNext()));
    }
    Value v;
    EXPECT_EQ(pending->GetField("IP_address", v).error, DbError::NoCurrentRow);
    EXPECT_EQ(pending->MoveNext().error, DbError::NoCurrentRow);

    auto again = filtered("System_Information", inventory::kPendingHostsFilter);
    EXPECT_EQ(count(*again), 0);
}

TEST_P(EngineBehaviour, RecordCountIsExactAfterMoveLast) {
    execute({"CREATE TABLE T (k VARCHAR(10), v VARCHAR(10))"});
    int added = 0;
    for (int rows : {0, 1, 7, 300}) {
        SCOPED_TRACE(rows);
        auto set = open("T");
        for (; added < rows; ++added) {
            ASSERT_TRUE(Ok(set->AddNew()));
            ASSERT_TRUE(Ok(set->SetField("k", text_value(std::to_string(added)))));
            ASSERT_TRUE(Ok(set->Update()));
        }
        set->Close();
        auto fresh = open("T");
        if (rows == 0) {
            EXPECT_EQ(fresh->MoveLast().error, DbError::NoCurrentRow);
            EXPECT_EQ(fresh->MoveFirst().error, DbError::NoCurrentRow);
        } else {
            ASSERT_TRUE(Ok(fresh->MoveLast()));
            EXPECT_EQ(text(*fresh, "k"), std::to_string(rows - 1));
        }
        std::int64_t n = -1;
        ASSERT_TRUE(Ok(fresh->RecordCount(n)));
        EXPECT_EQ(n, rows);
    }
}

TEST_P(EngineBehaviour, AddedRowsJoinTheSetWithoutMovingIt) {
    execute({std::string(inventory::kCreateProgramsStatement)});
    auto programs = open(inventory::kApplicationTable);
    // The batch adds to an empty set and moves on after each row; the moves find no row.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(Ok(programs->AddNew()));
        ASSERT_TRUE(Ok(programs->SetField("Program_Name", text_value("p" + std::to_string(i)))));
        ASSERT_TRUE(Ok(programs->Update()));
        EXPECT_EQ(programs->MoveNext().error, DbError::NoCurrentRow);
    }
    std::int64_t n = 0;
    ASSERT_TRUE(Ok(programs->RecordCount(n)));
    EXPECT_EQ(n, 3);
    ASSERT_TRUE(Ok(programs->MoveFirst()));
    EXPECT_EQ(text(*programs, "Program_Name"), "p0");
    ASSERT_TRUE(Ok(programs->AddNew()));
    ASSERT_TRUE(Ok(programs->Update()));
    EXPECT_EQ(text(*programs, "Program_Name"), "p0");
    EXPECT_EQ(column_values(inventory::kApplicationTable, "program_name"),
              (std::vector<std::string>{"p0", "p1", "p2", "<Null>"}));
}

// -- Yes/No columns --------------------------------------------------------------------

TEST_P(EngineBehaviour, YesNoColumnsReadAsBooleansAndFilterAsTrueFalse) {
    for (const char* type : {"BOOLEAN", "BIT", "YESNO", "INTEGER"}) {
        SCOPED_TRACE(type);
        execute({"DROP TABLE IF EXISTS Hosts",
                 std::string("CREATE TABLE Hosts (k VARCHAR(5), flag ") + type + ")",
                 "INSERT INTO Hosts VALUES ('a', TRUE)", "INSERT INTO Hosts VALUES ('b', FALSE)",
                 "INSERT INTO Hosts VALUES ('c', NULL)"});
        EXPECT_EQ(column_values("Hosts", "flag"),
                  (std::vector<std::string>{"True", "False", "<Null>"}));
        auto yes = filtered("Hosts", "[flag] = TRUE");
        ASSERT_EQ(count(*yes), 1);
        EXPECT_EQ(text(*yes, "k"), "a");
        auto no = filtered("Hosts", "[Flag] = FALSE");
        ASSERT_EQ(count(*no), 1);
        EXPECT_EQ(text(*no, "k"), "b");

        // The flag reset's write: every row FALSE, the Null one included.
        auto all = open("SELECT * FROM Hosts ", dao::dbOpenDefault);
        const std::int64_t n = count(*all);
        for (std::int64_t i = 0; i < n; ++i) {
            ASSERT_TRUE(Ok(all->Edit()));
            ASSERT_TRUE(Ok(all->SetField("flag", kFalse)));
            ASSERT_TRUE(Ok(all->Update()));
            all->MoveNext();
        }
        EXPECT_EQ(count(*filtered("Hosts", "[flag] = FALSE")), 3);
        Value v;
        ASSERT_TRUE(Ok(all->MoveFirst()));
        ASSERT_TRUE(Ok(all->GetField("flag", v)));
        EXPECT_EQ(v, kFalse);
    }
}

TEST_P(EngineBehaviour, YesNoTextsInATextColumnFilterAsTrueFalse) {
    // A prepared table may keep its flag as text, in any of the usual spellings.
    execute({"CREATE TABLE Hosts (k VARCHAR(5), flag TEXT)", "INSERT INTO Hosts VALUES ('a', '0')",
             "INSERT INTO Hosts VALUES ('b', 0)", "INSERT INTO Hosts VALUES ('c', 'False')",
             "INSERT INTO Hosts VALUES ('d', 'no')", "INSERT INTO Hosts VALUES ('e', '1')",
             "INSERT INTO Hosts VALUES ('f', 'True')", "INSERT INTO Hosts VALUES ('g', '-1')",
             "INSERT INTO Hosts VALUES ('h', NULL)", "INSERT INTO Hosts VALUES ('i', 'maybe')"});
    std::vector<std::string> pending;
    auto off = filtered("Hosts", "[flag] = FALSE");
    for (std::int64_t i = 0, n = count(*off); i < n; ++i, off->MoveNext())
        pending.push_back(text(*off, "k"));
    EXPECT_EQ(pending, (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(count(*filtered("Hosts", "[flag] = TRUE")), 3);
}

// -- Transactions ----------------------------------------------------------------------

TEST_P(EngineBehaviour, AWorkspaceTransactionKeepsEverythingOrNothing) {
    execute({"CREATE TABLE T (k VARCHAR(10), d DATE)", "INSERT INTO T VALUES ('old', NULL)"});
    dao::Workspace& ws = engine_->Workspaces(0);
    auto store_all = [&](const char* tag) {
        ASSERT_TRUE(Ok(db_->Execute(std::string("UPDATE T SET k = '") + tag + "'")));
        auto set = open("T");
        ASSERT_TRUE(Ok(set->AddNew()));
        ASSERT_TRUE(Ok(set->SetField("k", text_value(std::string(tag) + "+"))));
        ASSERT_TRUE(Ok(set->Update()));
        // A row that fails inside the transaction is undone alone.
        ASSERT_TRUE(Ok(set->AddNew()));
        EXPECT_EQ(set->SetField("d", text_value("not a date")).error, DbError::BadValue);
        set->Close();
    };
    ASSERT_TRUE(Ok(ws.BeginTrans()));
    store_all("rolled");
    ws.Rollback();
    EXPECT_EQ(column_values("T", "k"), (std::vector<std::string>{"old"}));

    ASSERT_TRUE(Ok(ws.BeginTrans()));
    store_all("kept");
    ASSERT_TRUE(Ok(ws.CommitTrans()));
    reopen();
    EXPECT_EQ(column_values("T", "k"), (std::vector<std::string>{"kept", "kept+"}));
    EXPECT_FALSE(ws.CommitTrans().ok());

    // A database closed with its transaction open keeps nothing of it.
    ASSERT_TRUE(Ok(ws.BeginTrans()));
    execute({"DELETE FROM T"});
    db_->Close();
    reopen();
    EXPECT_EQ(column_values("T", "k"), (std::vector<std::string>{"kept", "kept+"}));
}

// -- Dates -----------------------------------------------------------------------------

TEST_P(EngineBehaviour, DateTextIsStoredAsADateAndABadOneLeavesOnlyItsColumn) {
    execute({"CREATE TABLE T (k VARCHAR(10), d DATE)", "INSERT INTO T (k) VALUES ('x')"});
    auto set = open("T");
    ASSERT_TRUE(Ok(set->Edit()));
    ASSERT_TRUE(Ok(set->SetField("d", text_value("2026/12/22"))));
    ASSERT_TRUE(Ok(set->Update()));
    EXPECT_EQ(text(*set, "d"), "2026/12/22");
    // Compared as a date, not as the text it was written as.
    EXPECT_EQ(count(*filtered("T", "[d] = #2026/12/22#")), 1);
    EXPECT_EQ(count(*filtered("T", "[d] > #2026/9/30# AND [d] < #2027/1/1#")), 1);

    for (const char* bad : {"2026/02/30", "2026/13/01", "yesterday", "", "22/12/2026"}) {
        SCOPED_TRACE(bad);
        ASSERT_TRUE(Ok(set->Edit()));
        EXPECT_EQ(set->SetField("d", text_value(bad)).error, DbError::BadValue);
        ASSERT_TRUE(Ok(set->SetField("k", text_value((std::string("y") + bad).substr(0, 10)))));
        ASSERT_TRUE(Ok(set->Update()));
        EXPECT_EQ(text(*set, "d"), "2026/12/22");
        EXPECT_EQ(text(*set, "k"), (std::string("y") + bad).substr(0, 10));
    }
}

// -- Declared sizes --------------------------------------------------------------------

TEST_P(EngineBehaviour, ATextPastItsDeclaredSizeIsCutThereOnACharacterBoundary) {
    struct SizeCase {
        const char* value;
        const char* stored;
    };
    const SizeCase values[] = {
        {"abcde", "abcde"},
        {"abcdef", "abcde"},
        {"日本語テキ", "日本語テキ"},
        {"日本語テキスト", "日本語テキ"},
        {"", ""},
        // Not well-formed: a lone UTF-16 half as its three bytes, and a stray byte.
        {"a\xED\xA0\x80"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"\xFFxyzuvw", "\xEF\xBF\xBDxyzu"},
    };
    for (const char* type : {"VARCHAR(5)", "VARCHAR (5)", "TEXT(5)", "CHAR (5)"}) {
        execute({"DROP TABLE IF EXISTS T",
                 std::string("CREATE TABLE T (small ") + type + ", other VARCHAR(20))",
                 "INSERT INTO T VALUES ('old', 'old')"});
        for (const auto& c : values) {
            SCOPED_TRACE(std::string(type) + " <- " + c.value);
            auto set = open("T");
            ASSERT_TRUE(Ok(set->Edit()));
            ASSERT_TRUE(Ok(set->SetField("small", text_value(c.value))));
            ASSERT_TRUE(Ok(set->SetField("other", text_value(std::string("new ") + c.value))));
            ASSERT_TRUE(Ok(set->Update()));
            set->Close();
            auto check = open("T");
            EXPECT_EQ(text(*check, "small"), c.stored);
        }
    }
}

// -- Null ------------------------------------------------------------------------------

TEST_P(EngineBehaviour, NullIsToldApartFromTheEmptyText) {
    execute({"CREATE TABLE T (a VARCHAR(10), b VARCHAR(10), c VARCHAR(10))",
             "INSERT INTO T VALUES ('x', 'x', 'x')"});
    auto set = open("T");
    ASSERT_TRUE(Ok(set->Edit()));
    ASSERT_TRUE(Ok(set->SetField("a", text_value(""))));
    ASSERT_TRUE(Ok(set->SetField("b", Value{})));
    ASSERT_TRUE(Ok(set->Update()));
    ASSERT_TRUE(Ok(set->AddNew()));
    ASSERT_TRUE(Ok(set->SetField("c", text_value("new"))));
    ASSERT_TRUE(Ok(set->Update()));
    reopen();
    EXPECT_EQ(column_values("T", "a"), (std::vector<std::string>{"", "<Null>"}));
    EXPECT_EQ(column_values("T", "b"), (std::vector<std::string>{"<Null>", "<Null>"}));
    EXPECT_EQ(count(*filtered("T", "[a] IS NULL")), 1);
    EXPECT_EQ(count(*filtered("T", "[a] = ''")), 1);
}

// -- Discarded edits -------------------------------------------------------------------

TEST_P(EngineBehaviour, EditOrAddNewWithoutUpdateIsDiscarded) {
    execute({"CREATE TABLE T (k VARCHAR(10))", "INSERT INTO T VALUES ('one')",
             "INSERT INTO T VALUES ('two')"});
    using Leave = std::function<void(dao::Recordset&)>;
    const std::pair<const char*, Leave> ways[] = {
        {"MoveNext", [](dao::Recordset& s) { s.MoveNext(); }},
        {"MoveFirst", [](dao::Recordset& s) { s.MoveFirst(); }},
        {"MoveLast", [](dao::Recordset& s) { s.MoveLast(); }},
        {"Edit again", [](dao::Recordset& s) { s.Edit(); }},
        {"AddNew", [](dao::Recordset& s) { s.AddNew(); }},
        {"Close", [](dao::Recordset& s) { s.Close(); }},
    };
    for (const auto& [name, leave] : ways) {
        SCOPED_TRACE(name);
        auto set = open("T");
        ASSERT_TRUE(Ok(set->Edit()));
        ASSERT_TRUE(Ok(set->SetField("k", text_value("changed"))));
        leave(*set);
        if (std::string(name) == "Edit again" || std::string(name) == "AddNew") {
            ASSERT_TRUE(Ok(set->Update()));  // stores the second, empty edit or a new row
        }
        set.reset();
        auto added = open("T");
        ASSERT_TRUE(Ok(added->AddNew()));
        ASSERT_TRUE(Ok(added->SetField("k", text_value("added"))));
        leave(*added);
        added.reset();
        const auto values = column_values("T", "k");
        EXPECT_EQ(values.front(), "one");
        EXPECT_EQ(std::count(values.begin(), values.end(), "changed"), 0);
        EXPECT_EQ(std::count(values.begin(), values.end(), "added"), 0);
        execute({"DELETE FROM T WHERE k IS NULL"});
    }
    auto set = open("T");
    EXPECT_EQ(set->SetField("k", text_value("x")).error, DbError::NotEditing);
    EXPECT_EQ(set->Update().error, DbError::NotEditing);
}

// -- The statements of the system ------------------------------------------------------

TEST_P(EngineBehaviour, TheFlagResetStatementsRunAsWritten) {
    execute({"CREATE TABLE System_Information (IP_address VARCHAR(15), update_flag BOOLEAN)",
             "INSERT INTO System_Information VALUES ('10.0.0.1', TRUE)",
             "INSERT INTO System_Information VALUES ('10.0.0.2', NULL)"});
    EXPECT_EQ(db_->Execute(inventory::kDropProgramsStatement).error, DbError::NotFound);
    execute({inventory::kCreateProgramsStatement});
    auto programs = open(inventory::kApplicationTable);
    ASSERT_TRUE(Ok(programs->AddNew()));
    const std::pair<const char*, std::string> columns[] = {
        {"IP_address", "10.0.0.1"},   {"Program_Name", "Editor"}, {"Version", "1.2"},
        {"Install_Date", "20240105"}, {"Product_ID", "ABC-123"},  {"Update_date", "2026/12/22"}};
    for (const auto& [column, value] : columns) {
        ASSERT_TRUE(Ok(programs->SetField(column, text_value(value)))) << column;
    }
    ASSERT_TRUE(Ok(programs->Update()));
    programs->Close();
    auto stored = open(inventory::kApplicationTable);
    for (const auto& [column, value] : columns) EXPECT_EQ(text(*stored, column), value);
    Value v;
    EXPECT_EQ(stored->GetField("Seventh", v).error, DbError::NotFound);
    stored->Close();

    execute({inventory::kDropProgramsStatement, inventory::kCreateProgramsStatement});
    EXPECT_EQ(count(*open(inventory::kApplicationTable)), 0);

    auto all = open(inventory::kAllHostsQuery, dao::dbOpenDefault);
    const std::int64_t n = count(*all);
    ASSERT_EQ(n, 2);
    for (std::int64_t i = 0; i < n; ++i) {
        ASSERT_TRUE(Ok(all->Edit()));
        ASSERT_TRUE(Ok(all->SetField("update_flag", kFalse)));
        ASSERT_TRUE(Ok(all->Update()));
        ASSERT_TRUE(Ok(all->MoveNext()));
    }
    EXPECT_EQ(count(*filtered("System_Information", inventory::kPendingHostsFilter)), 2);
}

TEST_P(EngineBehaviour, ExecuteRunsOneActionStatementOnly) {
    execute({"CREATE TABLE ID_Table (ID VARCHAR(50))", "INSERT INTO ID_Table VALUES ('a')"});
    EXPECT_EQ(db_->Execute("SELECT * FROM ID_Table").error, DbError::Syntax);
    EXPECT_EQ(db_->Execute("Drop Table Nothing; Drop Table ID_Table;").error, DbError::Syntax);
    EXPECT_EQ(db_->Execute("INSERT INTO ID_Table VALUES ('unclosed)").error, DbError::Syntax);
    EXPECT_EQ(db_->Execute("").error, DbError::Syntax);
    EXPECT_EQ(column_values("ID_Table", "ID"), (std::vector<std::string>{"a"}));
    // Jet's double-quoted texts and & are a text and a join, not a name and a bit operation.
    execute({"INSERT INTO ID_Table VALUES (\"b\" & 'c')"});
    EXPECT_EQ(column_values("ID_Table", "ID"), (std::vector<std::string>{"a", "bc"}));
}

// -- Queries ---------------------------------------------------------------------------

TEST_P(EngineBehaviour, QueryParametersBindInTheirDeclaredOrderAndSortsIgnoreCase) {
    execute({"CREATE TABLE T (a VARCHAR(10), b INTEGER)", "INSERT INTO T VALUES ('x', 1)",
             "INSERT INTO T VALUES ('x', 2)", "INSERT INTO T VALUES ('y', 2)",
             "CREATE TABLE Mixed (a VARCHAR(5))", "INSERT INTO Mixed VALUES ('D')",
             "INSERT INTO Mixed VALUES ('a')", "INSERT INTO Mixed VALUES ('c')",
             "INSERT INTO Mixed VALUES ('B')"});
    struct QueryCase {
        const char* query;
        std::vector<Value> params;
        std::vector<std::string> found;  // the values of a, in order
    };
    const QueryCase cases[] = {
        {"SELECT * FROM T WHERE a = ? AND b = ?", {text_value("X"), Value{std::int64_t{2}}}, {"x"}},
        {"PARAMETERS [first] Long, [second] Text (10); SELECT * FROM T WHERE a = [second] AND "
         "b >= [first] ORDER BY b",
         {Value{std::int64_t{1}}, text_value("x")},
         {"x", "x"}},
        {"PARAMETERS [v] Text; SELECT a FROM T WHERE a = [v] OR b = 5", {text_value("Y")}, {"y"}},
        {"SELECT * FROM T WHERE a = [Nobody]", {}, {}},
        {"SELECT * FROM T WHERE b > ? ORDER BY a DESC, b",
         {Value{std::int64_t{0}}},
         {"y", "x", "x"}},
        {"SELECT * FROM Mixed WHERE a <> ? ORDER BY a", {text_value("")}, {"a", "B", "c", "D"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        std::unique_ptr<dao::Recordset> set;
        const auto status = db_->OpenRecordset(c.query, dao::dbOpenDefault, set, c.params);
        if (c.params.empty()) {
            // An unknown name is not taken as a parameter nobody gave.
            EXPECT_EQ(status.error, DbError::NotFound);
            continue;
        }
        ASSERT_TRUE(Ok(status));
        std::vector<std::string> found;
        const std::int64_t n = count(*set);
        for (std::int64_t i = 0; i < n; ++i, set->MoveNext()) found.push_back(text(*set, "a"));
        EXPECT_EQ(found, c.found);
    }
}

TEST_P(EngineBehaviour, AQueryOverSeveralTablesCanBeReadButNotChanged) {
    execute({"CREATE TABLE A (k VARCHAR(5), x VARCHAR(5))",
             "CREATE TABLE B (k VARCHAR(5), y VARCHAR(5))", "INSERT INTO A VALUES ('1', 'ax')",
             "INSERT INTO B VALUES ('1', 'by')"});
    auto set = open("SELECT A.x, B.y FROM A, B WHERE A.k = B.k", dao::dbOpenDefault);
    ASSERT_EQ(count(*set), 1);
    EXPECT_EQ(text(*set, "X"), "ax");
    EXPECT_EQ(text(*set, "y"), "by");
    EXPECT_EQ(set->Edit().error, DbError::NotUpdatable);
    EXPECT_EQ(set->AddNew().error, DbError::NotUpdatable);
    auto snapshot = open("A", dao::dbOpenSnapshot);
    EXPECT_EQ(text(*snapshot, "x"), "ax");
    EXPECT_EQ(snapshot->Edit().error, DbError::NotUpdatable);
}

TEST_P(EngineBehaviour, ARowDeletedElsewhereFailsAloneAndTheSetGoesOn) {
    execute({"CREATE TABLE T (k VARCHAR(5))", "INSERT INTO T VALUES ('1')",
             "INSERT INTO T VALUES ('2')"});
    auto set = open("T");
    std::unique_ptr<dao::Database> other;
    ASSERT_TRUE(Ok(engine_->Workspaces(0).OpenDatabase(path_, other)));
    ASSERT_TRUE(Ok(other->Execute("DELETE FROM T WHERE k = '1'")));
    Value v;
    EXPECT_EQ(set->GetField("k", v).error, DbError::NotFound);
    EXPECT_EQ(set->Edit().error, DbError::NotFound);
    ASSERT_TRUE(Ok(set->MoveNext()));
    ASSERT_TRUE(Ok(set->Edit()));
    ASSERT_TRUE(Ok(set->SetField("k", text_value("3"))));
    ASSERT_TRUE(Ok(set->Update()));
    other->Close();
    EXPECT_EQ(column_values("T", "k"), (std::vector<std::string>{"3"}));
}

TEST_P(EngineBehaviour, DeleteLeavesNoCurrentRowUntilTheSetMovesOn) {
    execute({"CREATE TABLE T (k VARCHAR(5))", "INSERT INTO T VALUES ('1')",
             "INSERT INTO T VALUES ('2')", "INSERT INTO T VALUES ('3')"});
    auto set = open("T");
    ASSERT_TRUE(Ok(set->Delete()));
    Value v;
    EXPECT_EQ(set->GetField("k", v).error, DbError::NoCurrentRow);
    EXPECT_EQ(set->Edit().error, DbError::NoCurrentRow);
    EXPECT_EQ(set->Delete().error, DbError::NoCurrentRow);
    // The row after the one deleted, not the one after that.
    ASSERT_TRUE(Ok(set->MoveNext()));
    EXPECT_EQ(text(*set, "k"), "2");
    ASSERT_TRUE(Ok(set->MoveLast()));
    ASSERT_TRUE(Ok(set->Delete()));
    ASSERT_TRUE(Ok(set->MoveNext()));
    EXPECT_EQ(set->GetField("k", v).error, DbError::NoCurrentRow);
    EXPECT_EQ(count(*set), 1);
    // A row another session deleted first is not there to delete.
    ASSERT_TRUE(Ok(set->MoveFirst()));
    std::unique_ptr<dao::Database> other;
    ASSERT_TRUE(Ok(engine_->Workspaces(0).OpenDatabase(path_, other)));
    ASSERT_TRUE(Ok(other->Execute("DELETE FROM T WHERE k = '2'")));
    other->Close();
    EXPECT_EQ(set->Delete().error, DbError::NotFound);
    EXPECT_EQ(open("T", dao::dbOpenSnapshot)->Delete().error, DbError::NotUpdatable);
    execute({"INSERT INTO T VALUES ('4')"});
    EXPECT_EQ(column_values("T", "k"), (std::vector<std::string>{"4"}));
}

// -- Failures --------------------------------------------------------------------------

TEST_P(EngineBehaviour, EveryFailureIsAStatus) {
    execute({"CREATE TABLE T (k VARCHAR(10), flag BOOLEAN)", "INSERT INTO T VALUES ('a', TRUE)"});
    std::unique_ptr<dao::Database> missing;
    EXPECT_EQ(engine_->Workspaces(0).OpenDatabase(path_ + ".missing", missing).error,
              DbError::NotFound);
    EXPECT_EQ(engine_->Workspaces(1).OpenDatabase(path_, missing).error, DbError::NotFound);

    std::unique_ptr<dao::Recordset> set;
    EXPECT_EQ(db_->OpenRecordset("Nothing", dao::dbOpenDynaset, set).error, DbError::NotFound);
    const auto missing_table = db_->OpenRecordset("SELECT * FROM Nothing", dao::dbOpenDefault, set);
    EXPECT_EQ(missing_table.error, DbError::NotFound) << missing_table.detail;
    const Value two[] = {text_value("a"), text_value("b")};
    EXPECT_EQ(
        db_->OpenRecordset(inventory::kDirectoryLookupQuery, dao::dbOpenDefault, set, two).error,
        DbError::Syntax);
    EXPECT_EQ(db_->OpenRecordset("T", 99, set).error, DbError::BadValue);

    set = open("T");
    Value v;
    EXPECT_EQ(set->GetField("nothing", v).error, DbError::NotFound);
    ASSERT_TRUE(Ok(set->Edit()));
    EXPECT_EQ(set->SetField("nothing", text_value("x")).error, DbError::NotFound);
    EXPECT_EQ(set->SetField("flag", text_value("maybe")).error, DbError::BadValue);

    std::unique_ptr<dao::Recordset> out;
    for (const char* filter : {"[nothing] = 1", "[k] = ", "[k] = 'open", "(k = 'a'", "k = 'a'; x",
                               "[k] = #2026/02/30#"}) {
        SCOPED_TRACE(filter);
        ASSERT_TRUE(Ok(set->SetFilter(filter)));
        const auto status = set->OpenRecordset(out);
        EXPECT_FALSE(status.ok());
        EXPECT_TRUE(status.error == DbError::NotFound || status.error == DbError::Syntax);
    }

    db_->Close();
    EXPECT_EQ(set->MoveFirst().error, DbError::Closed);
    EXPECT_EQ(set->GetField("k", v).error, DbError::Closed);
    EXPECT_EQ(set->Edit().error, DbError::Closed);
    EXPECT_EQ(db_->Execute("DELETE FROM T").error, DbError::Closed);
    EXPECT_EQ(db_->OpenRecordset("T", dao::dbOpenDynaset, out).error, DbError::Closed);
    reopen();
    EXPECT_EQ(column_values("T", "k"), (std::vector<std::string>{"a"}));
}

TEST_P(EngineBehaviour, ClosingTheWorkspaceClosesItsDatabasesAndItCanBeUsedAgain) {
    execute({"CREATE TABLE T (k VARCHAR(10))", "INSERT INTO T VALUES ('a')"});
    auto set = open("T");
    engine_->Workspaces(0).Close();
    Value v;
    EXPECT_EQ(set->GetField("k", v).error, DbError::Closed);
    EXPECT_EQ(db_->Execute("DELETE FROM T").error, DbError::Closed);
    reopen();
    EXPECT_EQ(column_values("T", "k"), (std::vector<std::string>{"a"}));
}

}  // namespace
}  // namespace sandpiper::dbtest

#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/Dao.h"

// The behaviour every database engine behind the DAO interface must show. An engine joins
// the suite by instantiating it with a factory of its EngineUnderTest.
namespace sandpiper::dbtest {

class EngineUnderTest {
  public:
    virtual ~EngineUnderTest() = default;
    virtual std::unique_ptr<dao::DBEngine> make_engine() = 0;
    // A new database without tables; the text OpenDatabase takes to open it.
    virtual std::string create_empty_database() = 0;
};

struct EngineFactory {
    std::string name;
    std::function<std::unique_ptr<EngineUnderTest>()> make;
};

inline std::string engine_name(const ::testing::TestParamInfo<EngineFactory>& info) {
    return info.param.name;
}

::testing::AssertionResult Ok(const dao::DbStatus& status);

class EngineBehaviour : public ::testing::TestWithParam<EngineFactory> {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Runs each statement through Execute; every one must succeed.
    void execute(std::initializer_list<std::string_view> statements);
    // Opens a table or query; the open must succeed.
    std::unique_ptr<dao::Recordset> open(std::string_view source, int type = dao::dbOpenDynaset,
                                         std::span<const dao::Value> params = {});
    std::unique_ptr<dao::Recordset> filtered(std::string_view table, std::string_view filter);
    // A field as text, "<Null>" for Null; the read must succeed.
    static std::string text(dao::Recordset& set, std::string_view column);
    static std::int64_t count(dao::Recordset& set);
    // Every value of a column, in the table's order.
    std::vector<std::string> column_values(std::string_view table, std::string_view column);
    void reopen();

    std::unique_ptr<EngineUnderTest> under_test_;
    std::unique_ptr<dao::DBEngine> engine_;
    std::string path_;
    std::unique_ptr<dao::Database> db_;
};

}  // namespace sandpiper::dbtest

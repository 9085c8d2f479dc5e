#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "db/Dao.h"

namespace sandpiper::testing {

// A folder of its own for the command line's runs against a test host: a credentials file
// for `account` (readable by its owner alone) and an empty inventory database made by
// init-db, named in `env`. Removed again when the object goes.
class SurveyFolder {
  public:
    SurveyFolder(const std::string& tag, const std::string& account, const std::string& secret);
    ~SurveyFolder();
    SurveyFolder(const SurveyFolder&) = delete;
    SurveyFolder& operator=(const SurveyFolder&) = delete;

    // False when init-db failed.
    bool ready() const { return ready_; }
    // Runs `body` on `table` of the database, opened as a dynaset; fails the test when the
    // table cannot be opened.
    void with_table(const std::string& table, const std::function<void(dao::Recordset&)>& body);

    std::map<std::string, std::string> env;

  private:
    std::filesystem::path folder_;
    bool ready_ = false;
};

}  // namespace sandpiper::testing

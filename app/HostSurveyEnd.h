#pragma once

#include <string>
#include <utility>

#include "app/RunServices.h"

namespace sandpiper {

// Ends the survey of one host when it goes out of scope, whichever way the run leaves it:
// a return, a skipped batch row, the batch's early stop.
class HostSurveyEnd {
  public:
    HostSurveyEnd(const RunServices& services, std::string host)
        : services_(services), host_(std::move(host)) {}
    ~HostSurveyEnd() {
        if (services_.end_host_survey) services_.end_host_survey(host_);
    }
    HostSurveyEnd(const HostSurveyEnd&) = delete;
    HostSurveyEnd& operator=(const HostSurveyEnd&) = delete;

  private:
    const RunServices& services_;
    std::string host_;
};

}  // namespace sandpiper

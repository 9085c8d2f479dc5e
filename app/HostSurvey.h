#pragma once

#include <string>
#include <utility>

#include "app/RunServices.h"

namespace sandpiper {

// The survey of one host, for as long as this object lives. Its start forgets what the
// connections to the host reported before, so that the survey hears only of its own; its
// end comes whichever way the run leaves the host: a return, a skipped batch row, the
// batch's early stop.
class HostSurvey {
  public:
    HostSurvey(const RunServices& services, std::string host)
        : services_(services), host_(std::move(host)) {
        if (services_.forget_host_report) services_.forget_host_report(host_);
    }
    ~HostSurvey() {
        if (services_.end_host_survey) services_.end_host_survey(host_);
    }
    HostSurvey(const HostSurvey&) = delete;
    HostSurvey& operator=(const HostSurvey&) = delete;

  private:
    const RunServices& services_;
    std::string host_;
};

}  // namespace sandpiper

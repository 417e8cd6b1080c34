// The system's descriptive text of an error number.
#pragma once

#include <string>

namespace platform {

// strerror_r's text for an errno value; never empty, also for numbers the system does not know.
std::string GetSystemErrorText(int nError);

} // namespace platform

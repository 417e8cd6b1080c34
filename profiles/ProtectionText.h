// The user's text for a failed protection of the stored password.
#pragma once

#include "platform/DataProtection.h"

#include <string>

// Never holds the secret; names the key file and the reason.
std::string DescribeProtectionFailure(const platform::ProtectionResult& result);

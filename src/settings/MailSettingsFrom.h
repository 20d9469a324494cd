#pragma once

#include "engine/AppSettings.h"
#include "mail/MailSettings.h"

namespace zlk {

// The mail client's view of the application settings, taken when a mail is sent so that a
// changed setting reaches the next mail. Values are used as corrected.
MailSettings MailSettingsFrom(const AppSettings& settings);

} // namespace zlk

/*
 * Copies the application settings field by field into the mail client's settings, passing the port
 * and security type through the same corrections ReadSettings applies, so a hand-edited value
 * arrives corrected.
 */
#include "settings/MailSettingsFrom.h"

namespace zlk {

MailSettings MailSettingsFrom(const AppSettings& settings) {
    MailSettings mail;
    mail.smtpHost = settings.smtpHost;
    mail.smtpPort = CorrectSmtpPort(settings.smtpPort);
    mail.recipients = settings.recipients;
    mail.sender = settings.sender;
    mail.checkAuth = settings.checkAuth;
    mail.smtpUser = settings.smtpUser;
    mail.smtpPass = settings.smtpPass;
    mail.securityType = static_cast<MailSecurity>(CorrectSecurityType(settings.securityType));
    return mail;
}

} // namespace zlk

#include "settings/MailSettingsFrom.h"

namespace zlk {

MailSettings MailSettingsFrom(const AppSettings& settings) {
    MailSettings mail;
    mail.SmtpHost = settings.smtpHost;
    mail.SmtpPort = CorrectSmtpPort(settings.smtpPort);
    mail.Recipients = settings.recipients;
    mail.Sender = settings.sender;
    mail.CheckAuth = settings.checkAuth;
    mail.SmtpUser = settings.smtpUser;
    mail.SmtpPass = settings.smtpPass;
    mail.SecurityType = static_cast<MailSecurity>(CorrectSecurityType(settings.securityType));
    return mail;
}

} // namespace zlk

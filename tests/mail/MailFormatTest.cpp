/*
 * Tests the text helpers that build SMTP mail: Base64, date lines, bodies with CRLF line ends and
 * dot stuffing, and quoted-printable for 8-bit text. It also covers header fields stripped of line
 * breaks, quoted display names and encoded words. The SmtpReply checks cover reply framing and
 * reply codes, and the SmtpClientException checks cover the numbers and texts kept for each error.
 * No case touches the network; each compares a function's output with an exact expected string.
 */
#include "mail/MailFormat.h"

#include "mail/SmtpClientException.h"
#include "mail/SmtpReply.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace zlk {
namespace {

using namespace mailformat;

TEST(MailFormatTest, Base64MatchesTheStandardVectors) {
    // The inputs cover each input length modulo 3: one leftover byte gives two '=' pads, two give
    // one, and none gives no pad. The last case adds bytes above 0x7F and the '/' digit.
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\xff\xfe?>", "//4/Pg=="},
    };
    for (const auto& [plain, encoded] : cases) {
        EXPECT_EQ(Base64Encode(plain), encoded) << plain;
    }
}

TEST(MailFormatTest, DateCarriesWeekdayTwoDigitTimeAndNumericZone) {
    std::tm local{};
    // Every field FormatDate reads is set by hand, including the weekday and tm_gmtoff, which is
    // seconds east of UTC, so 3600 becomes +0100.
    local.tm_year = 2026 - 1900;
    local.tm_mon = 11;
    local.tm_mday = 12;
    local.tm_wday = 6;
    local.tm_hour = 9;
    local.tm_min = 5;
    local.tm_sec = 3;
    local.tm_gmtoff = 3600;
    EXPECT_EQ(FormatDate(local), "Sat, 12 Dec 2026 09:05:03 +0100");

    local.tm_mday = 1;
    local.tm_mon = 0;
    local.tm_wday = 4;
    local.tm_hour = 0;
    // -12600 seconds is 3 hours 30 minutes west, written -0330 as hours and minutes. Day 1 and
    // hour 0 show the two-digit padding.
    local.tm_gmtoff = -(3 * 3600 + 30 * 60);
    EXPECT_EQ(FormatDate(local), "Thu, 01 Jan 2026 00:05:03 -0330");
}

TEST(MailFormatTest, BodyGoesOutWithCrLfLineEndsAndDotStuffing) {
    // Every body ends with a CRLF, even when empty or already ending in a break. Bare LF and bare
    // CR each become CRLF, while CRLF stays a single line end. A dot at a line start is doubled; a
    // dot inside a line is not.
    const std::pair<const char*, const char*> cases[] = {
        {"", "\r\n"},
        {"one line", "one line\r\n"},
        {"Device name: a\nStatus: b", "Device name: a\r\nStatus: b\r\n"},
        {"crlf\r\nkept", "crlf\r\nkept\r\n"},
        {"bare\rcr", "bare\r\ncr\r\n"},
        {".", "..\r\n"},
        {"a\n.\nb", "a\r\n..\r\nb\r\n"},
        {".starts\n..two\nmid.dot", "..starts\r\n...two\r\nmid.dot\r\n"},
        {"ends with break\n", "ends with break\r\n\r\n"},
        {"\n\n", "\r\n\r\n\r\n"},
    };
    for (const auto& [body, wire] : cases) {
        EXPECT_EQ(BodyForWire(body), wire) << body;
    }
}

TEST(MailFormatTest, HeaderFieldsNeverCarryLineBreaks) {
    // Each CR, LF or run of them becomes one blank, so the text after a break stays on the same
    // header line: "\n\n\r\n" collapses to a single blank.
    EXPECT_EQ(HeaderFieldText("ZLK report\r\nBcc: victim@example.com"),
              "ZLK report Bcc: victim@example.com");
    EXPECT_EQ(HeaderFieldText("a\nb\rc\n\n\r\nd"), "a b c d");
    EXPECT_EQ(DisplayName("PBX\r\nX-Evil: 1"), "\"PBX X-Evil: 1\"");
    std::string longName;
    // 200 non-ASCII bytes with 100 LFs among them. Whatever form DisplayName chooses, no CR or LF
    // may reach the header.
    for (int i = 0; i < 100; ++i) {
        longName += "\xc3\xa4\n";
    }
    EXPECT_EQ(DisplayName(longName).find_first_of("\r\n"), std::string::npos);
}

TEST(MailFormatTest, DisplayNameIsQuotedOnlyWhenItMustBe) {
    // Letters, digits, blanks and '-' stay bare, while ',' or angle brackets force quotes. Inside
    // quotes each '"' and '\' gets a backslash, and an empty name stays empty.
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"Office PBX 7", "Office PBX 7"},
        {"JT-Tavrel Configuration Console", "JT-Tavrel Configuration Console"},
        {"Office, 2nd floor", "\"Office, 2nd floor\""},
        {"gw <1>", "\"gw <1>\""},
        {"say \"hi\" \\ bye", "\"say \\\"hi\\\" \\\\ bye\""},
    };
    for (const auto& [name, shown] : cases) {
        EXPECT_EQ(DisplayName(name), shown) << name;
    }
}

TEST(MailFormatTest, HeaderBlockJoinsRecipientsAndKeepsAnEmptyDisplayName) {
    // The fields are date, display name, address, recipients and subject. The empty name still
    // leaves "From: " and a blank before the bracketed address, hence two blanks. Recipients are
    // joined by ',' with no blank. Without the sixth field, which the 8-bit test sets to true, the
    // block ends with the US-ASCII and 7bit headers.
    EXPECT_EQ(HeaderBlock({"Sat, 12 Dec 2026 09:05:03 +0100",
                           "",
                           "from@example.com",
                           {"a@example.com", "b@example.com"},
                           "Test email"}),
              "Date: Sat, 12 Dec 2026 09:05:03 +0100\r\n"
              "From:  <from@example.com>\r\n"
              "To: a@example.com,b@example.com\r\n"
              "Subject: Test email\r\n"
              "Content-type: text/plain; charset=US-ASCII\r\n"
              "Content-Transfer-Encoding: 7bit\r\n"
              "\r\n");
}

TEST(MailFormatTest, EightBitBodiesGoQuotedPrintable) {
    std::string umlauts;
    std::string quoted;
    // Line one holds 12 pairs of 6 characters (72), then "=C3" makes 75 and the soft-break '='
    // makes 76, splitting character 12. Line two holds "=A4" and 12 more pairs (75), then '='. The
    // last 5 pairs end the body.
    for (int i = 0; i < 30; ++i) {
        umlauts += "\xc3\xa4";
        quoted += (i == 12 ? "=C3=\r\n=A4" : (i == 24 ? "=C3=A4=\r\n" : "=C3=A4"));
    }
    // The first literal is split after \x9f because a hex escape takes every following hex digit,
    // so "\x9fe" would be one escape. The third case shows dot stuffing still applies to
    // quoted-printable lines.
    const std::pair<std::string, std::string> cases[] = {
        {"Gr\xc3\xbc\xc3\x9f"
         "e",
         "Gr=C3=BC=C3=9Fe\r\n"},
        // "=" and a blank before a line end are encoded; a blank inside a line is not.
        {"\xc3\xa4 = b \nx\t", "=C3=A4 =3D b=20\r\nx=09\r\n"},
        {".\xc3\xa4\r\n.", "..=C3=A4\r\n..\r\n"},
        // Lines of at most 76 characters, the soft break's "=" included.
        {umlauts, quoted + "\r\n"},
    };
    for (const auto& [body, wire] : cases) {
        EXPECT_EQ(BodyForWire(body), wire) << body;
    }
}

TEST(MailFormatTest, EightBitHeaderTextsGoAsEncodedWordsOfWholeCharacters) {
    // 50 two-byte characters make 100 bytes, whose Base64 alone is 136 characters, so the subject
    // cannot fit one word on a 78-character line.
    std::string subject;
    for (int i = 0; i < 50; ++i) {
        subject += "\xc3\xa4";
    }
    const std::string block = HeaderBlock({"Sat, 12 Dec 2026 09:05:03 +0100",
                                           "B\xc3\xbcro",
                                           "from@example.com",
                                           {"a@example.com"},
                                           subject,
                                           true});
    // The display name becomes one Base64 UTF-8 word, and the address stays outside it.
    EXPECT_NE(block.find("\r\nFrom: =?UTF-8?B?QsO8cm8=?= <from@example.com>\r\n"),
              std::string::npos)
        << block;
    EXPECT_NE(block.find("\r\nMIME-Version: 1.0\r\nContent-type: text/plain; charset=UTF-8\r\n"
                         "Content-Transfer-Encoding: quoted-printable\r\n\r\n"),
              std::string::npos)
        << block;
    // Every word holds whole characters (a multiple of the two bytes of "\xc3\xa4"), every line
    // fits in 78 characters, and the words carry the whole subject.
    const std::string words = EncodedWords(subject, 9);
    std::size_t bytes = 0;
    // Words are separated by CRLF and a blank; adding 3 steps over those three bytes.
    for (std::size_t at = 0, end = 0; at < words.size(); at = end + 3) {
        end = std::min(words.find("\r\n ", at), words.size());
        const std::string word = words.substr(at, end - at);
        EXPECT_LE(word.size() + (at == 0 ? 9 : 1), 78U) << word;
        ASSERT_EQ(word.substr(0, 10), "=?UTF-8?B?") << word;
        // Strips the 10-byte "=?UTF-8?B?" opening and the 2-byte "?=" close.
        const std::string payload = word.substr(10, word.size() - 12);
        // Each 4 Base64 characters carry 3 bytes, less one per '=' pad: an 8-character payload
        // with one pad decodes to 6 - 1 = 5 bytes.
        const std::size_t decoded =
            payload.size() / 4 * 3 - std::count(payload.begin(), payload.end(), '=');
        // An odd count would mean a two-byte character split across two words.
        EXPECT_EQ(decoded % 2, 0U) << word;
        bytes += decoded;
    }
    EXPECT_EQ(bytes, subject.size());
}

TEST(MailFormatTest, AddressesWithLineBreaksAreUnsafe) {
    // A CR, an LF or an embedded zero byte anywhere makes an address unsafe. The string_view with
    // length 3 keeps the zero inside the string.
    EXPECT_TRUE(IsSafeAddress("admin@example.com"));
    EXPECT_FALSE(IsSafeAddress("a@example.com>\r\nRCPT TO:<b@example.com"));
    EXPECT_FALSE(IsSafeAddress("a@example.com\n"));
    EXPECT_FALSE(IsSafeAddress(std::string_view("a\0b", 3)));
}

TEST(SmtpReplyTest, AReplyEndsWithItsFirstLineThatIsNoContinuation) {
    // The result is the byte length of the first complete reply, or 0 while none is complete. A
    // line counts only when it ends in CRLF, and a line with '-' after its code continues the
    // reply. A bare "250" line or even an empty line ends a reply, and a bare LF ends nothing.
    const std::pair<const char*, std::size_t> cases[] = {
        {"", 0},
        {"220 ready", 0},
        {"220 ready\r\n", 11},
        {"250-host\r\n", 0},
        {"250-host\r\n250-SIZE\r\n", 0},
        {"250-host\r\n250 AUTH LOGIN\r\n", 26},
        {"250 OK\r\n354 go\r\n", 8},
        {"250-host\r\n250 OK\r\n221 bye", 18},
        {"250\r\n", 5},
        {"\r\n", 2},
        {"250-host\n250 OK\n", 0},
    };
    for (const auto& [data, length] : cases) {
        EXPECT_EQ(smtpreply::CompleteLength(data), length) << data;
    }
}

TEST(SmtpReplyTest, CodeIsTheFirstThreeDigits) {
    // The code is read only when the first three characters are all digits; fewer than three, or
    // any non-digit, gives -1.
    EXPECT_EQ(smtpreply::Code("250 OK\r\n"), 250);
    EXPECT_EQ(smtpreply::Code("554-no\r\n554 no\r\n"), 554);
    EXPECT_EQ(smtpreply::Code("235"), 235);
    EXPECT_EQ(smtpreply::Code("25"), -1);
    EXPECT_EQ(smtpreply::Code("2x0 OK"), -1);
    EXPECT_EQ(smtpreply::Code("\r\n"), -1);
}

TEST(SmtpClientExceptionTest, NamedErrorsKeepTheirNumbersAndTexts) {
    struct Case {
        SmtpError error;
        int code;
        const char* text;
    };
    // Each named error keeps a fixed number. Errors without a text of their own share the
    // undefined-error text, and the cast value 0 reports code 0 with that same text.
    const Case cases[] = {
        {SmtpError::NotReady, 401, "Server is not ready"},
        {SmtpError::NotResponding, 402, "Server not responding"},
        {SmtpError::BadLogin, 406, "Bad login or password"},
        {SmtpError::UndefinedRecipients, 203, "Undefined at least one reciepent"},
        {SmtpError::RcptToRefused, 305, "Server returned error after sending RCPT TO"},
        {SmtpError::StartTlsRefused, 413, "Server returned error after sending STARTTLS"},
        {SmtpError::TlsProblem, 414, "SSL problem"},
        {SmtpError::WaitFailed, 109, "SMTP: Undefined error id"},
        {SmtpError::ConnectTimeout, 403, "SMTP: Undefined error id"},
        {static_cast<SmtpError>(0), 0, "SMTP: Undefined error id"},
    };
    for (const auto& [error, code, text] : cases) {
        // The exception's code, error, what() text and the free SmtpErrorText are all checked
        // against one case row.
        SmtpClientException exception(error);
        EXPECT_EQ(exception.Code(), code) << text;
        EXPECT_EQ(exception.Error(), error);
        EXPECT_STREQ(exception.what(), text) << code;
        EXPECT_STREQ(SmtpErrorText(error), text) << code;
    }
}

} // namespace
} // namespace zlk

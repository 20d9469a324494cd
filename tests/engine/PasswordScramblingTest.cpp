/*
 * Tests that passwords are stored as lowercase hex, round trip at every allowed length, read back
 * the same from upper-case hex, and that empty or over-long passwords and malformed stored text
 * give empty strings. Store lets a test write any decoded bytes in stored form.
 */
#include "engine/PasswordScrambling.h"

#include <gtest/gtest.h>

namespace zlk {
namespace {

TEST(PasswordScrambling, LengthOfScrambledText) {
    struct Case {
        std::size_t length;
        std::size_t digits;
    };
    // The decoded bytes are a length byte plus the password, at least 16 of them, two digits each:
    // 1 + 1 pads to 16 bytes and 32 digits, 1 + 15 is 16 and 32, 1 + 16 gives 34 and 1 + 99 gives
    // 200.
    for (auto [length, digits] : {Case{1, 32}, Case{15, 32}, Case{16, 34}, Case{99, 200}}) {
        std::string text = ScramblePassword(std::string(length, 'x'));
        EXPECT_EQ(text.size(), digits) << "length " << length;
        EXPECT_EQ(text.find_first_not_of("0123456789abcdef"), std::string::npos) << text;
    }
}

TEST(PasswordScrambling, KnownValue) {
    // "a": S = {0x01, 'a'}, XOR "9F2A7C41D0B6e358" for 16 bytes.
    EXPECT_EQ(ScramblePassword("a"), "38273320362235504551435764523459");
}

TEST(PasswordScrambling, RoundTripsEveryLength) {
    for (std::size_t length = 1; length <= kMaxPasswordLength; ++length) {
        std::string password;
        for (std::size_t i = 0; i < length; ++i) {
            password.push_back(
                static_cast<char>(1 + (i * 37 + length) % 255)); // every byte but NUL
        }
        EXPECT_EQ(UnscramblePassword(ScramblePassword(password)), password) << "length " << length;
    }
}

TEST(PasswordScrambling, SpecialCharactersSurviveAsHex) {
    for (std::string password : {"a=b", "#comment", "p@ss w0rd=#{}"}) {
        EXPECT_EQ(UnscramblePassword(ScramblePassword(password)), password);
    }
}

TEST(PasswordScrambling, UpperCaseHexUnscramblesLikeLowerCase) {
    std::string text = ScramblePassword("Secret-1");
    for (char& c : text) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    EXPECT_EQ(UnscramblePassword(text), "Secret-1");
}

TEST(PasswordScrambling, OutOfRangePasswordsScrambleToEmpty) {
    EXPECT_EQ(ScramblePassword(""), "");
    // Lengths 0 and 100 both scramble to empty, while 99 is accepted by the length test.
    EXPECT_EQ(ScramblePassword(std::string(100, 'p')), "");
}

TEST(PasswordScrambling, BadStoredValuesGiveEmptyPassword) {
    std::string good = ScramblePassword("hello");
    // A length byte of 0x80: 0x80 ^ '9' (0x39) = 0xb9 in the first two digits.
    std::string highLength = "b9" + good.substr(2);
    struct Case {
        const char* why;
        std::string stored;
    };
    for (const auto& [why, stored] :
         {Case{"empty", ""}, Case{"short", good.substr(0, 30)}, Case{"odd", good + "0"},
          Case{"length byte 0x80", highLength}, Case{"not hex", "zz" + good.substr(2)}}) {
        EXPECT_EQ(UnscramblePassword(stored), "") << why;
    }
}

// Stores decoded bytes the way a hand-edited file could hold them.
std::string Store(const std::string& bytes) {
    const std::string key = "9F2A7C41D0B6e358";
    // No padding is added and the length byte is the caller's own, so the test controls every
    // decoded byte.
    std::string stored;
    char hex[3];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(bytes[i] ^ key[i % 16]));
        stored += hex;
    }
    return stored;
}

TEST(PasswordScrambling, PasswordEndsAtZeroByteOrLastDecodedByte) {
    std::string bytes(16, 'k');
    bytes[0] = 20; // claims 20 bytes, only 15 follow
    // The text ends at the last decoded byte: only 15 'k's follow the length byte.
    EXPECT_EQ(UnscramblePassword(Store(bytes)), std::string(15, 'k'));
    bytes[5] = 0;
    // A zero at index 5 cuts the password to indices 1 to 4.
    EXPECT_EQ(UnscramblePassword(Store(bytes)), std::string(4, 'k'));
}

} // namespace
} // namespace zlk

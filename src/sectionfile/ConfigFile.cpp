/*
 * Loads a section file into memory once, then serves and edits its sections and entries without
 * touching the disk until Save. Open reads the file under a lock and feeds each line to a
 * SectionParser that fills the section index. Meanwhile DigestingReader hashes the same bytes, so
 * the recorded FileVersion matches exactly what was read. Edits change ConfigText lines and then
 * patch line numbers and entry ranges in the index so it stays aligned with the text. A cursor
 * picks the current section; every public method takes the mutex, and the Locked helpers expect it
 * to be held already.
 */
#include "sectionfile/ConfigFile.h"

#include "sectionfile/FileAccess.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace zlk {
namespace {

// Reads the file for the text and feeds every byte read to the digest of the file.
class DigestingReader {
public:
    explicit DigestingReader(int fd) : fd_(fd) {}

    // Serves as the read function for ConfigText::Load; only positive counts are hashed and added
    // to consumed_.
    long operator()(char* into, std::size_t most) {
        const long n = sectionfile_detail::ReadSome(fd_, into, most);
        if (n > 0) {
            digest_.Add(std::string_view(into, static_cast<std::size_t>(n)));
            consumed_ += static_cast<std::size_t>(n);
        }
        return n;
    }

    // The text ends at a 0x1A or NUL byte and its reading with it; the digest goes on over the
    // bytes after it, up to the size the file had, so that it covers the file as a whole.
    void ReadRestUpTo(std::size_t size) {
        // The buffer holds at most kPart (64 KiB) bytes. It is empty when consumed_ already
        // reaches size, and then the loop does not run.
        std::string rest(std::min<std::size_t>(size - std::min(size, consumed_), kPart), '\0');
        while (consumed_ < size) {
            if ((*this)(rest.data(), std::min(rest.size(), size - consumed_)) <= 0) {
                return; // a digest short of the file: it counts as changed, never the reverse
            }
        }
    }

    Sha256Digest Finish() { return digest_.Finish(); }

private:
    static constexpr std::size_t kPart = std::size_t{64} << 10U;
    int fd_;
    Sha256 digest_;
    std::size_t consumed_ = 0;
};

} // namespace

using sectionfile_detail::CheckDirectory;
using sectionfile_detail::FailWithError;
using sectionfile_detail::LockedFile;
using sectionfile_detail::OpenLocked;
using sectionfile_detail::ReplaceFile;

ConfigFile::ConfigFile(std::string path, bool createIfMissing, SectionSyntax syntax)
    : path_(std::move(path)), syntax_(std::move(syntax)), grammar_(syntax_),
      createIfMissing_(createIfMissing) {
    // A failure in Open escapes the constructor as an exception, so no half-loaded object is
    // handed out.
    Open();
}

ConfigFile::~ConfigFile() = default;

void ConfigFile::Open() {
    // Checked before any file access, so a bad syntax never opens or creates the file.
    if (syntax_.startToken.size() < 2 || syntax_.stopToken.size() < 2) {
        throw ConfigException("Length of section's start & stop tokens must be at least 2!");
    }
    CheckDirectory(path_);

    // The parser only learns whether ScannableAssignByte gave a non-negative result; the byte
    // itself goes to Load.
    const int assignByte = sectionfile_detail::ScannableAssignByte(syntax_.assignToken);
    SectionParser parser(grammar_, index_, assignByte >= 0);
    ConfigText::LoadResult loaded;
    FileVersion version;
    {
        LockedFile file;
        // The inner block bounds the LockedFile, so the file is released before any read or parse
        // error is raised below.
        OpenLocked(path_, O_RDWR | (createIfMissing_ ? O_CREAT : 0), file, path_);
        const int fd = file.fd.Get();
        // Taken before the read: a writer that ignores the lock and changes the file while it
        // is read leaves an identity that no longer matches, and the content then decides.
        std::optional<FileVersion> stat = FileVersion::Stat(fd);
        if (!stat) {
            FailWithError("Error reading file \"%s\" : %s.", path_, errno);
        }
        version = *stat;
        const auto size = static_cast<std::size_t>(version.identity.size);
        parser.Reserve(size);
        DigestingReader read(fd);
        loaded = text_.Load(size, read, assignByte,
                            [&parser](std::size_t index, std::string_view line,
                                      std::size_t assign) { parser.Feed(index, line, assign); });
        // After a read error or an over-long line, the digest stays partial; both cases throw
        // below, so it is never stored.
        if (loaded.error == 0 && loaded.longLine == 0) {
            read.ReadRestUpTo(size);
        }
        version.digest = read.Finish();
    }
    if (loaded.error != 0) {
        FailWithError("Error reading file \"%s\" : %s.", path_, loaded.error);
    }
    if (loaded.longLine != 0) {
        throw ConfigException("Error reading file \"" + path_ + "\" : line " +
                              std::to_string(loaded.longLine) + " is longer than " +
                              std::to_string(kMaxLineLength) + " bytes.");
    }
    if (!parser.Finish()) {
        throw ConfigException("File \"" + path_ + "\" is corrupted!");
    }
    // Set only after parsing succeeds, together with version_, so both describe the loaded text.
    cursor_ = 0; // the first section, or the end when there is none
    version_ = version;
}

void ConfigFile::ResetSections() {
    const std::lock_guard lock(mutex_);
    cursor_.reset();
}

bool ConfigFile::NextSection() {
    const std::lock_guard lock(mutex_);
    // With two sections, an unset cursor goes to 0 (true), then 1 (true), then 2 (false), and
    // later calls stay at 2 (false).
    if (!cursor_) {
        cursor_ = 0;
    } else if (*cursor_ < index_.sections.size()) {
        ++*cursor_;
    }
    return *cursor_ < index_.sections.size();
}

// The caller holds mutex_. Reading operations also move an unset cursor to the first section here.
bool ConfigFile::HasCurrentLocked() {
    if (!cursor_) {
        cursor_ = 0;
    }
    return *cursor_ < index_.sections.size();
}

// Requires mutex_ held and cursor_ on a section. Scans only that section's entry range and returns
// the first key match, so a repeated key resolves to its earliest line.
ConfigEntry* ConfigFile::FindEntryLocked(std::string_view key) {
    const ConfigSection& section = index_.sections[*cursor_];
    const auto first = index_.entries.begin() + static_cast<std::ptrdiff_t>(section.firstEntry);
    const auto last = first + static_cast<std::ptrdiff_t>(section.entryCount);
    const auto found = std::find_if(first, last, [&](const ConfigEntry& entry) {
        return entry.key.In(text_.Line(entry.line)) == key;
    });
    return found == last ? nullptr : &*found;
}

int ConfigFile::GetValue(std::string_view key, char* buffer, std::size_t size) {
    const std::lock_guard lock(mutex_);
    const ConfigEntry* entry = HasCurrentLocked() ? FindEntryLocked(key) : nullptr;
    std::string_view value;
    if (entry != nullptr) {
        value = entry->value.In(text_.Line(entry->line));
    }
    // A value "abc" needs size 4. Size 3 gives -1 with the buffer zeroed, and size 4 copies it and
    // returns 3. A missing key returns 0, the same as an empty value.
    if (entry == nullptr || size < value.size() + 1) {
        if (buffer != nullptr) {
            std::memset(buffer, 0, size);
        }
        return entry == nullptr ? 0 : -1;
    }
    std::memcpy(buffer, value.data(), value.size());
    buffer[value.size()] = '\0';
    return static_cast<int>(value.size());
}

std::optional<std::string> ConfigFile::FindValue(std::string_view key) {
    const std::lock_guard lock(mutex_);
    const ConfigEntry* entry = HasCurrentLocked() ? FindEntryLocked(key) : nullptr;
    if (entry == nullptr) {
        return std::nullopt;
    }
    return std::string(entry->value.In(text_.Line(entry->line)));
}

ConfigFile::SetResult ConfigFile::SetValue(std::string_view key, std::string_view value) {
    const std::lock_guard lock(mutex_);
    if (!HasCurrentLocked()) {
        return kNotWritten;
    }
    ConfigEntry* entry = FindEntryLocked(key);
    if (entry == nullptr) {
        return AddEntryLocked(key, value) ? kWritten : kNotWritten;
    }
    const std::string_view line = text_.Line(entry->line);
    const Span old = entry->value;
    // Returning early here keeps an identical value from rewriting the line.
    if (old.In(line) == value) {
        return kUnchanged;
    }
    // Everything but the value stays: the key with the bytes around it, and the white space
    // and line feed after the value.
    std::string changed;
    changed.reserve(line.size() - old.length + value.size());
    changed.append(line.substr(0, old.offset))
        .append(value)
        .append(line.substr(old.offset + old.length));
    // The rebuilt line is checked against the grammar before the text changes, so a rejected value
    // leaves the document untouched.
    if (!grammar_.ReadsAsEntry(changed, key, value)) {
        return kNotWritten;
    }
    const std::size_t lineIndex = entry->line;
    text_.Replace(lineIndex, old.offset, old.length, value);
    // Only the length changes. The value keeps its offset, and the key lies before it, so the key
    // span needs no update.
    entry->value.length = static_cast<std::uint16_t>(value.size());
    return kWritten;
}

bool ConfigFile::AddEntry(std::string_view key, std::string_view value) {
    const std::lock_guard lock(mutex_);
    return AddEntryLocked(key, value);
}

bool ConfigFile::AddEntryLocked(std::string_view key, std::string_view value) {
    if (!HasCurrentLocked()) {
        return false;
    }
    std::string line;
    line.reserve(syntax_.entryIndent.size() + key.size() + syntax_.assignToken.size() +
                 value.size() + 1);
    line.append(syntax_.entryIndent).append(key).append(syntax_.assignToken).append(value);
    line.push_back('\n');
    // Validated before insertion, so a rejected key or value changes nothing.
    if (!grammar_.ReadsAsEntry(line, key, value)) {
        return false;
    }
    const std::size_t current = *cursor_;
    ConfigSection& section = index_.sections[current];
    const std::uint32_t position = section.stopLine;
    // The new line takes the stop line's place, pushing the stop line and every later line down by
    // one.
    text_.InsertCopy(position, line);

    // Every line from the stop line on moved down by one.
    section.stopLine += 1;
    // Later sections also begin one entry later, because the new entry is inserted in front of
    // theirs.
    for (std::size_t s = current + 1; s < index_.sections.size(); ++s) {
        ConfigSection& later = index_.sections[s];
        later.startLine += 1;
        later.stopLine += 1;
        later.firstEntry += 1;
    }
    const std::size_t at = section.firstEntry + section.entryCount;
    for (std::size_t e = at; e < index_.entries.size(); ++e) {
        index_.entries[e].line += 1;
    }
    // The spans mirror the line built above: indent, key, assign token, value.
    const auto keyOffset = static_cast<std::uint16_t>(syntax_.entryIndent.size());
    const auto valueOffset =
        static_cast<std::uint16_t>(keyOffset + key.size() + syntax_.assignToken.size());
    index_.entries.insert(index_.entries.begin() + static_cast<std::ptrdiff_t>(at),
                          ConfigEntry{position,
                                      {keyOffset, static_cast<std::uint16_t>(key.size())},
                                      {valueOffset, static_cast<std::uint16_t>(value.size())}});
    section.entryCount += 1;
    return true;
}

bool ConfigFile::AddSection(std::string_view name) {
    const std::lock_guard lock(mutex_);
    std::string header;
    Span nameSpan;
    if (!name.empty()) {
        if (!syntax_.sectionKeyword.empty()) {
            header.append(syntax_.sectionKeyword).push_back(' ');
        }
        // Keyword "section", name "a" and start token "{{" give "section a {{" with the name span
        // at offset 8, length 1. An empty name keeps the default span, and the header is the start
        // token alone.
        nameSpan = {static_cast<std::uint16_t>(header.size()),
                    static_cast<std::uint16_t>(name.size())};
        header.append(name).push_back(' ');
    }
    header.append(syntax_.startToken);
    if (!grammar_.ReadsAsStart(header, name) || !grammar_.ReadsAsStop(syntax_.stopToken)) {
        return false;
    }
    // The new section takes the next two line numbers and an empty entry range at the end of the
    // entry list, so no existing index needs shifting.
    const auto startLine = static_cast<std::uint32_t>(text_.LineCount());
    text_.AppendCopy(header);
    text_.AppendCopy(syntax_.stopToken);
    index_.sections.push_back(
        {nameSpan, startLine, startLine + 1, static_cast<std::uint32_t>(index_.entries.size()), 0});
    cursor_ = index_.sections.size() - 1;
    return true;
}

void ConfigFile::Clear() {
    const std::lock_guard lock(mutex_);
    text_.Clear();
    index_.sections.clear();
    index_.entries.clear();
    // With no sections, 0 is the end position, so NextSection returns false and the
    // current-section operations find nothing.
    cursor_ = 0; // the end of the empty list
}

void ConfigFile::Save() {
    std::string bytes;
    {
        const std::lock_guard lock(mutex_);
        // Only rendering holds the mutex; the file replacement runs without it, so other threads
        // are not blocked during disk I/O.
        bytes = text_.Render();
    }
    FileVersion written = ReplaceFile(path_, bytes);
    const std::lock_guard lock(mutex_);
    // Reached only when ReplaceFile returns; if it throws, version_ still describes the previous
    // file.
    version_ = written;
}

FileVersion ConfigFile::Version() const {
    const std::lock_guard lock(mutex_);
    return version_;
}

std::optional<std::string> ConfigFile::CurrentSectionName() {
    const std::lock_guard lock(mutex_);
    if (!HasCurrentLocked()) {
        return std::nullopt;
    }
    const ConfigSection& section = index_.sections[*cursor_];
    // The name is a span inside the section's start line.
    return std::string(section.name.In(text_.Line(section.startLine)));
}

std::vector<ConfigFile::Entry> ConfigFile::CurrentEntries() {
    const std::lock_guard lock(mutex_);
    std::vector<Entry> result;
    if (!HasCurrentLocked()) {
        return result;
    }
    const ConfigSection& section = index_.sections[*cursor_];
    result.reserve(section.entryCount);
    for (std::size_t e = section.firstEntry; e < section.firstEntry + section.entryCount; ++e) {
        const ConfigEntry& entry = index_.entries[e];
        const std::string_view line = text_.Line(entry.line);
        // Keys and values are copied out, so the results stay valid after later edits.
        result.push_back({std::string(entry.key.In(line)), std::string(entry.value.In(line))});
    }
    return result;
}

std::size_t ConfigFile::SectionCount() const {
    const std::lock_guard lock(mutex_);
    return index_.sections.size();
}

std::string ConfigFile::Serialize() const {
    const std::lock_guard lock(mutex_);
    return text_.Render();
}

} // namespace zlk

#pragma once

#include "sectionfile/ConfigException.h"
#include "sectionfile/ConfigText.h"
#include "sectionfile/FileVersion.h"
#include "sectionfile/SectionGrammar.h"
#include "sectionfile/SectionParser.h"
#include "sectionfile/SectionSyntax.h"

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zlk {

// A section file document: the whole text of one file in memory, with an index of its sections
// and entries and a cursor on the current section.
//
// Opening reads and parses the file under an exclusive file lock (FileLock) and closes it again;
// between operations the document holds no file handle and no lock. Lines that no operation
// touches are written back byte for byte by Save, so comments, blank lines and hand-made layout
// survive; changes insert, replace or extend whole lines.
//
// Failures: the constructor and Save raise ConfigException with the message to show. The other
// operations never raise; they report through their results. A failed Save leaves the document
// as it was, so it may be saved again.
//
// Threads: every operation holds the document's mutex for its whole run, so one document may be
// shared between threads (a cursor shared that way is shared state, of course). Values are
// returned as copies. Not copyable or movable; own it through std::unique_ptr or std::optional.
//
// Other processes: opening and saving hold an exclusive lock on the file (FileLock), waiting
// about ten seconds at most for another holder. Save replaces the file by a new one; a process
// that was waiting for the old file's lock moves on to the new file, so nobody reads a file that
// a save has just replaced.
//
// Reading a workspace:
//     ConfigFile file(path, false, syntax);    // may throw ConfigException
//     file.ResetSections();
//     while (file.NextSection()) {
//         std::string name = file.FindValue("name").value_or("");
//     }
// Writing one: Clear(), then per record AddSection("") and SetValue(key, value), then Save().
class ConfigFile {
public:
    // Results of SetValue.
    enum SetResult : int {
        kNotWritten = 0, // no current section, or the line would not read back (see CanStoreEntry)
        kUnchanged = 1,  // the key already had exactly this value; nothing was touched
        kWritten = 2,    // the value was replaced, or a new entry was added
    };

    struct Entry {
        std::string key;
        std::string value;
        bool operator==(const Entry&) const = default;
    };

    // Opens `path`: checks that its folder exists ("Path %s does not exist."), opens the file for
    // reading and writing, creating it empty and readable by its owner only when it is missing
    // and `createIfMissing` is set ("Error opening file \"%s\" : %s."), locks it ("Error
    // locking file \"%s\" : %s."), reads it ("Error reading file \"%s\" : %s.", also for a
    // line longer than kMaxLineLength and for a file over 4 GiB), closes it, and parses the
    // text ("File \"%s\" is corrupted!"). Start and stop tokens must have at least two bytes
    // ("Length of section's start & stop tokens must be at least 2!"). The cursor is then on
    // the first section, or at the end when there is none.
    ConfigFile(std::string path, bool createIfMissing, SectionSyntax syntax);
    ~ConfigFile();
    ConfigFile(const ConfigFile&) = delete;
    ConfigFile& operator=(const ConfigFile&) = delete;
    ConfigFile(ConfigFile&&) = delete;
    ConfigFile& operator=(ConfigFile&&) = delete;

    // Unsets the cursor: the next NextSection moves to the first section.
    void ResetSections();
    // Moves to the first section from an unset cursor, else to the next one; the end stays the
    // end. True when the cursor now stands on a section.
    bool NextSection();

    // The operations below work on the current section; an unset cursor first moves to the first
    // section. A key is found by its first occurrence, bytes compared case-sensitively.

    // Copies the value and a terminating NUL into `buffer`. Returns the value's length; 0 when
    // there is no current section, no such key or an empty value; -1 when `size` is less than
    // the length + 1. `buffer` is zero-filled whenever the result is 0 or -1.
    int GetValue(std::string_view key, char* buffer, std::size_t size);
    // The value of `key` in the current section; nullopt when the key or the section is missing.
    std::optional<std::string> FindValue(std::string_view key);

    // Changes the value of the key's first entry in place: the key, the bytes in front of the
    // value's place and the white space after it stay. A missing key is added as by AddEntry.
    // Nothing changes when the new line would be longer than kMaxLineLength or would not read
    // back as this key with this value (a line feed, NUL or 0x1A in it, for instance).
    SetResult SetValue(std::string_view key, std::string_view value);
    // Inserts the line indent, key, assign token, value, line feed right before the current
    // section's stop line. False, and nothing changes, when there is no current section or the
    // line cannot be stored (CanStoreEntry).
    bool AddEntry(std::string_view key, std::string_view value);
    // Appends a section after all lines: a header "keyword name startToken" (or the start token
    // alone for an empty name) and a stop line. The cursor moves to it. False, and nothing
    // changes, when the header would not read back as a start line with this name.
    bool AddSection(std::string_view name);
    // Drops every line and section; the cursor goes to the end. Saving then writes an empty file.
    void Clear();

    // Writes the document to its path. The text goes to a temporary file beside it, is flushed
    // to disk and then renamed over the path, all under the file lock: a save that fails at any
    // point leaves the previous file exactly as it was ("Error opening file \"%s\" : %s.",
    // "Error locking file \"%s\" : %s.", "Error saving file \"%s\" : %s."). It needs write
    // access to the file (a read-only file is refused). Where the folder takes no new file, the
    // file is rewritten in place instead, flushed and synced under the lock (only this last
    // resort can leave a partial file, when the disk fails midway). A new file is readable by its
    // owner only; an existing file keeps its group, its permissions and, where the saver may give
    // it, its owner. A symbolic link is followed and its target replaced; a hard link to the old
    // file keeps the old text, except after an in-place rewrite.
    void Save();

    // The file as this document last read it (at opening) or wrote it (at the last Save): its
    // identity and the digest of exactly those bytes, taken under the file lock, so that
    // ChangedOnDisk(Path(), Version()) tells whether someone else has written it since.
    [[nodiscard]] FileVersion Version() const;

    // The name of the current section (an unset cursor first moves to the first section);
    // nullopt without a current section.
    std::optional<std::string> CurrentSectionName();
    // The entries of the current section in file order, repeated keys included.
    std::vector<Entry> CurrentEntries();
    [[nodiscard]] std::size_t SectionCount() const;
    // The bytes Save writes: every line, line feeds as CR LF.
    [[nodiscard]] std::string Serialize() const;
    [[nodiscard]] const std::string& Path() const { return path_; }
    [[nodiscard]] const SectionSyntax& Syntax() const { return syntax_; }

private:
    void Open();
    [[nodiscard]] bool HasCurrentLocked();
    [[nodiscard]] ConfigEntry* FindEntryLocked(std::string_view key);
    bool AddEntryLocked(std::string_view key, std::string_view value);

    const std::string path_;
    const SectionSyntax syntax_;
    const SectionGrammar grammar_;
    const bool createIfMissing_;
    mutable std::mutex mutex_;
    ConfigText text_;
    SectionIndex index_;
    // Unset, a section's position, or index_.sections.size() for the end.
    std::optional<std::size_t> cursor_;
    FileVersion version_;
};

} // namespace zlk

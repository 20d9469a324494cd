#pragma once

#include <QByteArray>
#include <QString>

namespace zlk {

// What a workspace file held when the console last read or wrote it: whether it existed and a
// digest of its bytes. Another console or zlkctl that saves different devices changes the
// digest, so comparing before a save tells whether saving would overwrite someone else's
// changes. The content decides, not the time stamp or the inode: a rewrite with the same
// devices (every save replaces the file) is no change worth a question.
struct WorkspaceIdentity {
    bool exists = false;
    QByteArray digest; // SHA-256 of the content

    bool operator==(const WorkspaceIdentity&) const = default;

    // Takes the identity of `path` now; a file that cannot be read counts as missing.
    static WorkspaceIdentity Of(const QString& path);
};

} // namespace zlk

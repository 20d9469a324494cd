/*
 * Hashes the whole file with SHA-256 and marks it as existing only when both opening and reading
 * succeed; on any failure it returns the default, missing identity.
 */
#include "app/WorkspaceIdentity.h"

#include <QCryptographicHash>
#include <QFile>

namespace zlk {

WorkspaceIdentity WorkspaceIdentity::Of(const QString& path) {
    WorkspaceIdentity identity;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return identity;
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file)) {
        return identity;
    }
    identity.exists = true;
    identity.digest = hash.result();
    return identity;
}

} // namespace zlk

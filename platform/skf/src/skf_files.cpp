// Application files: fixed sizes set at creation, read and write rights
// checked against the logins of the application handle, one storage
// capacity shared by every file of the device.

#include <algorithm>
#include <cstring>

#include "device.h"

using namespace skfdev;

namespace {

// Exact match, first hit. The pointer refers into app.files, so adding or erasing a file may
// invalidate it.
File *find_file(Application &app, const char *name) {
    for (auto &f : app.files)
        if (f.name == name) return &f;
    return nullptr;
}

// The application handle and the named file, or the code to return;
// argsOk tells whether the caller's other arguments passed their checks.
ULONG lookup(HAPPLICATION h, const char *name, bool argsOk, AppSession **s, File **f) {
    *s = find<AppSession>(h);
    // The order of the checks decides which code wins when several things are wrong: handle,
    // arguments, name, then existence. *f is set only once the name has passed.
    if (!*s) return SAR_INVALIDHANDLEERR;
    if (!name || !argsOk) return SAR_INVALIDPARAMERR;
    if (!valid_name(name)) return SAR_NAMELENERR;
    *f = find_file(device().apps[(*s)->app], name);
    return *f ? SAR_OK : SAR_FILE_NOT_EXIST;
}

}  // namespace

extern "C" {

SKFDEV_EXPORT ULONG SKF_CreateFile(HAPPLICATION hApplication, LPSTR szFileName,
                                   ULONG ulFileSize, ULONG ulReadRights, ULONG ulWriteRights) {
    SKFDEV_ENTER(CreateFile);
    AppSession *s = find<AppSession>(hApplication);
    if (!s) return SAR_INVALIDHANDLEERR;
    if (!szFileName || !valid_rights(ulReadRights) || !valid_rights(ulWriteRights))
        return SAR_INVALIDPARAMERR;
    if (!valid_name(szFileName)) return SAR_NAMELENERR;
    Device &d = device();
    Application &app = d.apps[s->app];
    // Rights come before the name lookup, so a login without the create right gets the rights code
    // even when the name is taken.
    if (ULONG rc = check_rights(*s, app.createFileRights)) return rc;
    if (find_file(app, szFileName)) return d.fileExistsCode;
    // Comparing used with the capacity first keeps the unsigned subtraction from wrapping: with
    // capacity 100 and 120 used, 100 - 120 would look like a huge free space. Subtracting rather
    // than adding ulFileSize to used also avoids an overflowing sum.
    ULONG used = d.file_bytes_used();
    if (app.files.size() >= kMaxFiles || used > d.fileCapacity ||
        ulFileSize > d.fileCapacity - used)
        return SAR_NO_ROOM;
    File f;
    f.name = szFileName;
    // The full size is allocated and zeroed now. Writes only replace bytes in place, so this size
    // is also what counts against the capacity later.
    f.data.assign(ulFileSize, 0);
    f.readRights = ulReadRights;
    f.writeRights = ulWriteRights;
    app.files.push_back(std::move(f));
    return SAR_OK;
}

SKFDEV_EXPORT ULONG SKF_DeleteFile(HAPPLICATION hApplication, LPSTR szFileName) {
    SKFDEV_ENTER(DeleteFile);
    AppSession *s;
    File *f;
    if (ULONG rc = lookup(hApplication, szFileName, true, &s, &f)) return rc;
    // Deleting asks for the write right of the file, not the create right of the application.
    if (ULONG rc = check_rights(*s, f->writeRights)) return rc;
    auto &files = device().apps[s->app].files;
    // f points into this same vector, so its distance from data() is the index to erase. f must
    // not be used afterwards.
    files.erase(files.begin() + (f - files.data()));
    return SAR_OK;
}

#ifndef SKFDEV_WITHOUT_ENUMFILES
SKFDEV_EXPORT ULONG SKF_EnumFiles(HAPPLICATION hApplication, LPSTR szFileList, ULONG *pulSize) {
    SKFDEV_ENTER(EnumFiles);
    AppSession *s = find<AppSession>(hApplication);
    if (!s) return SAR_INVALIDHANDLEERR;
    // Pointers to the stored names, not copies; they hold because the file list does not change
    // before write_name_list() returns.
    std::vector<const std::string *> names;
    for (const auto &f : device().apps[s->app].files) names.push_back(&f.name);
    return write_name_list(names, szFileList, pulSize);
}
#endif

SKFDEV_EXPORT ULONG SKF_GetFileInfo(HAPPLICATION hApplication, LPSTR szFileName,
                                    FILEATTRIBUTE *pFileInfo) {
    SKFDEV_ENTER(GetFileInfo);
    AppSession *s;
    File *f;
    if (ULONG rc = lookup(hApplication, szFileName, pFileInfo != nullptr, &s, &f)) return rc;
    // The copy below leaves out the terminating zero, so this fill supplies it and clears the rest
    // of the name field.
    std::memset(pFileInfo, 0, sizeof *pFileInfo);
    std::memcpy(pFileInfo->FileName, f->name.c_str(), f->name.size());
    pFileInfo->FileSize = static_cast<ULONG>(f->data.size());
    pFileInfo->ReadRights = f->readRights;
    pFileInfo->WriteRights = f->writeRights;
    return SAR_OK;
}

SKFDEV_EXPORT ULONG SKF_ReadFile(HAPPLICATION hApplication, LPSTR szFileName, ULONG ulOffset,
                                 ULONG ulSize, BYTE *pbOutData, ULONG *pulOutLen) {
    SKFDEV_ENTER(ReadFile);
    AppSession *s;
    File *f;
    if (ULONG rc = lookup(hApplication, szFileName, pulOutLen != nullptr, &s, &f)) return rc;
    if (ULONG rc = check_rights(*s, f->readRights)) return rc;
    // An offset equal to the size is allowed and reads 0 bytes. Larger ones must stop here, or the
    // subtraction below would wrap.
    if (ulOffset > f->data.size()) return SAR_INDATALENERR;
    // Reads up to ulSize bytes: fewer when the file ends first.
    size_t n = std::min<size_t>(ulSize, f->data.size() - ulOffset);
    return write_output(f->data.data() + ulOffset, n, pbOutData, pulOutLen);
}

SKFDEV_EXPORT ULONG SKF_WriteFile(HAPPLICATION hApplication, LPSTR szFileName, ULONG ulOffset,
                                  BYTE *pbData, ULONG ulSize) {
    SKFDEV_ENTER(WriteFile);
    AppSession *s;
    File *f;
    if (ULONG rc = lookup(hApplication, szFileName, pbData || ulSize == 0, &s, &f)) return rc;
    if (ULONG rc = check_rights(*s, f->writeRights)) return rc;
    // Unlike a read, a write is not shortened: in a 10-byte file, 3 bytes at offset 8 are refused
    // and nothing changes. The offset is tested first so that the subtraction cannot wrap.
    if (ulOffset > f->data.size() || ulSize > f->data.size() - ulOffset) return SAR_INDATALENERR;
    // A zero-length write may come with a null pbData, which must not reach memcpy.
    if (ulSize) std::memcpy(f->data.data() + ulOffset, pbData, ulSize);
    return SAR_OK;
}

}  // extern "C"

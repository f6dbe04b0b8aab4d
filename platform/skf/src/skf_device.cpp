// Device, connection, application, PIN and container functions.

#include <cstring>

#include <openssl/crypto.h>

#include "device.h"
#include "gm.h"

using namespace skfdev;

namespace {

// Handles are plain numbers used as keys of the handle map. They are never dereferenced, so a
// stale or invented value only fails the lookup.
uintptr_t token(HANDLE h) { return reinterpret_cast<uintptr_t>(h); }
HANDLE as_handle(uintptr_t t) { return reinterpret_cast<HANDLE>(t); }

bool valid_pin_type(ULONG type) { return type == ADMIN_TYPE || type == USER_TYPE; }

}  // namespace

extern "C" {

SKFDEV_EXPORT ULONG SKF_EnumDev(BOOL bPresent, LPSTR szNameList, ULONG *pulSize) {
    SKFDEV_ENTER(EnumDev);
    (void)bPresent;  // every listed device is present
    std::vector<const std::string *> names;
    // The loop variable has to be a reference: the list keeps pointers to the stored strings, and
    // the address of a copy would dangle.
    for (const auto &n : device().deviceNames) names.push_back(&n);
    return write_name_list(names, szNameList, pulSize);
}

// Each call opens a new connection with its own challenge and authentication state. Parent 0 makes
// it a top-level handle.
SKFDEV_EXPORT ULONG SKF_ConnectDev(LPSTR szName, DEVHANDLE *phDev) {
    SKFDEV_ENTER(ConnectDev);
    if (!valid_name(szName) || !phDev) return SAR_INVALIDPARAMERR;
    Device &d = device();
    for (const auto &n : d.deviceNames)
        if (n == szName) {
            *phDev = as_handle(d.add_handle(0, Connection{}));
            return SAR_OK;
        }
    return SAR_INVALIDPARAMERR;
}

// Also closes the applications, containers and keys opened under this connection.
SKFDEV_EXPORT ULONG SKF_DisConnectDev(DEVHANDLE hDev) {
    SKFDEV_ENTER(DisConnectDev);
    if (!find<Connection>(hDev)) return SAR_INVALIDHANDLEERR;
    device().close_handle(token(hDev));
    return SAR_OK;
}

// Each successful call replaces or drops the stored challenge. After a request for 16 bytes
// followed by one for 4, no challenge is left and SKF_DevAuth fails.
SKFDEV_EXPORT ULONG SKF_GenRandom(DEVHANDLE hDev, BYTE *pbRandom, ULONG ulRandomLen) {
    SKFDEV_ENTER(GenRandom);
    Connection *c = find<Connection>(hDev);
    if (!c) return SAR_INVALIDHANDLEERR;
    if (!pbRandom && ulRandomLen > 0) return SAR_INVALIDPARAMERR;
    if (!gm::random_bytes(pbRandom, ulRandomLen)) return SAR_GENRANDERR;
    // The first 8 bytes of the latest output are the next DevAuth challenge.
    c->haveChallenge = ulRandomLen >= c->challenge.size();
    if (c->haveChallenge) std::memcpy(c->challenge.data(), pbRandom, c->challenge.size());
    return SAR_OK;
}

SKFDEV_EXPORT ULONG SKF_DevAuth(DEVHANDLE hDev, BYTE *pbAuthData, ULONG ulLen) {
    SKFDEV_ENTER(DevAuth);
    Connection *c = find<Connection>(hDev);
    if (!c) return SAR_INVALIDHANDLEERR;
    if (!pbAuthData) return SAR_INVALIDPARAMERR;
    if (ulLen != 16) return SAR_INDATALENERR;
    // Cleared before the check, so a failed attempt also ends an earlier authentication. The
    // argument errors above leave it as it was.
    c->authenticated = false;
    if (!c->haveChallenge) return SAR_FAIL;
    // Expected: SM4-ECB under the device-authentication key of the
    // challenge followed by 8 zero bytes. The challenge is used once.
    uint8_t block[16] = {0}, expected[16];
    std::memcpy(block, c->challenge.data(), 8);
    // Used up before the comparison, so a wrong answer costs the challenge too and the caller must
    // fetch new random bytes.
    c->haveChallenge = false;
    OPENSSL_cleanse(c->challenge.data(), c->challenge.size());
    // The comparison runs only if the cipher succeeded, since expected is not filled otherwise.
    // CRYPTO_memcmp takes the same time wherever the bytes differ.
    bool ok = gm::sm4_ecb(true, device().devAuthKey.data(), block, 16, expected) &&
              CRYPTO_memcmp(expected, pbAuthData, 16) == 0;
    OPENSSL_cleanse(block, sizeof block);
    OPENSSL_cleanse(expected, sizeof expected);
    if (!ok) return SAR_FAIL;
    c->authenticated = true;
    return SAR_OK;
}

// Accepts hash and key handles only; connections, applications and containers are closed by their
// own functions.
SKFDEV_EXPORT ULONG SKF_CloseHandle(HANDLE hHandle) {
    SKFDEV_ENTER(CloseHandle);
    if (!find<HashSession>(hHandle) && !find<KeySession>(hHandle)) return SAR_INVALIDHANDLEERR;
    device().close_handle(token(hHandle));
    return SAR_OK;
}

SKFDEV_EXPORT ULONG SKF_EnumApplication(DEVHANDLE hDev, LPSTR szAppName, ULONG *pulSize) {
    SKFDEV_ENTER(EnumApplication);
    if (!find<Connection>(hDev)) return SAR_INVALIDHANDLEERR;
    std::vector<const std::string *> names;
    for (const auto &a : device().apps) names.push_back(&a.name);
    return write_name_list(names, szAppName, pulSize);
}

// Needs a connection on which SKF_DevAuth has succeeded. The order of the checks decides which
// error is returned when several apply.
SKFDEV_EXPORT ULONG SKF_CreateApplication(DEVHANDLE hDev, LPSTR szAppName, LPSTR szAdminPin,
                                          DWORD dwAdminPinRetryCount, LPSTR szUserPin,
                                          DWORD dwUserPinRetryCount, DWORD dwCreateFileRights,
                                          HAPPLICATION *phApplication) {
    SKFDEV_ENTER(CreateApplication);
    Connection *c = find<Connection>(hDev);
    if (!c) return SAR_INVALIDHANDLEERR;
    if (!szAdminPin || !szUserPin || !phApplication || !valid_rights(dwCreateFileRights) ||
        dwAdminPinRetryCount < 1 || dwAdminPinRetryCount > 255 || dwUserPinRetryCount < 1 ||
        dwUserPinRetryCount > 255)
        return SAR_INVALIDPARAMERR;
    if (!valid_name(szAppName)) return SAR_APPLICATION_NAME_INVALID;
    if (!c->authenticated) return SAR_NOTINITIALIZEERR;
    Device &d = device();
    if (d.find_app(szAppName)) return SAR_APPLICATION_EXISTS;
    if (d.apps.size() >= kMaxApplications) return SAR_NO_ROOM;
    // Built aside and added last, so a PIN of the wrong length leaves no half-made application on
    // the device.
    Application app;
    app.name = szAppName;
    app.admin.maxRetries = dwAdminPinRetryCount;
    app.user.maxRetries = dwUserPinRetryCount;
    if (!app.admin.set(szAdminPin) || !app.user.set(szUserPin)) return SAR_PIN_LEN_RANGE;
    app.createFileRights = dwCreateFileRights;
    // Adding may move the whole vector in memory, which is why sessions hold an index and not a
    // pointer.
    d.apps.push_back(std::move(app));
    // The returned handle has no login, although the caller has just supplied both PINs.
    AppSession s;
    s.app = d.apps.size() - 1;
    *phApplication = as_handle(d.add_handle(token(hDev), s));
    return SAR_OK;
}

// Logins belong to the handle, so a second handle on the same application starts without one.
SKFDEV_EXPORT ULONG SKF_OpenApplication(DEVHANDLE hDev, LPSTR szAppName,
                                        HAPPLICATION *phApplication) {
    SKFDEV_ENTER(OpenApplication);
    if (!find<Connection>(hDev)) return SAR_INVALIDHANDLEERR;
    if (!szAppName || !phApplication) return SAR_INVALIDPARAMERR;
    Device &d = device();
    AppSession s;
    if (!d.find_app(szAppName, &s.app)) return SAR_APPLICATION_NOT_EXISTS;
    *phApplication = as_handle(d.add_handle(token(hDev), s));
    return SAR_OK;
}

// Also closes the containers opened through this handle and the session keys below them.
SKFDEV_EXPORT ULONG SKF_CloseApplication(HAPPLICATION hApplication) {
    SKFDEV_ENTER(CloseApplication);
    if (!find<AppSession>(hApplication)) return SAR_INVALIDHANDLEERR;
    device().close_handle(token(hApplication));
    return SAR_OK;
}

// The retry counter is stored with the application and shared by all its handles, while the login
// flag belongs to this handle. With 6 tries, the first wrong PIN leaves 5, and the sixth leaves 0
// and returns SAR_PIN_LOCKED.
SKFDEV_EXPORT ULONG SKF_VerifyPIN(HAPPLICATION hApplication, ULONG ulPINType, LPSTR szPIN,
                                  ULONG *pulRetryCount) {
    SKFDEV_ENTER(VerifyPIN);
    AppSession *s = find<AppSession>(hApplication);
    if (!s) return SAR_INVALIDHANDLEERR;
    if (!valid_pin_type(ulPINType)) return SAR_USER_TYPE_INVALID;
    if (!szPIN) return SAR_INVALIDPARAMERR;
    Application &app = device().apps[s->app];
    Pin &pin = ulPINType == USER_TYPE ? app.user : app.admin;
    bool &login = ulPINType == USER_TYPE ? s->user : s->admin;
    // Once the counter is at zero even the right PIN is refused, and the PIN is not looked at.
    if (pin.remaining == 0) {
        login = false;
        if (pulRetryCount) *pulRetryCount = 0;
        return SAR_PIN_LOCKED;
    }
    // Reads at most 17 characters, enough to tell that a PIN is too long without running on
    // through an unterminated string.
    size_t n = strnlen(szPIN, kMaxPinLen + 1);
    if (n < kMinPinLen || n > kMaxPinLen) return SAR_PIN_LEN_RANGE;  // not an attempt
    // Both sides NUL-padded to the same width, so the comparison takes the
    // same time wherever the PINs differ.
    std::array<char, kMaxPinLen + 1> given{};
    // At most 16 characters are copied into 17 zeroed bytes, so the terminator stays in place.
    std::memcpy(given.data(), szPIN, n);
    bool match = CRYPTO_memcmp(pin.value.data(), given.data(), given.size()) == 0;
    OPENSSL_cleanse(given.data(), given.size());
    if (match) {
        // A correct PIN restores the full number of tries.
        pin.remaining = pin.maxRetries;
        login = true;
        if (pulRetryCount) *pulRetryCount = pin.remaining;
        return SAR_OK;
    }
    // A wrong PIN also ends an earlier login of the same kind on this handle.
    login = false;
    --pin.remaining;
    if (pulRetryCount) *pulRetryCount = pin.remaining;
    return pin.remaining == 0 ? SAR_PIN_LOCKED : SAR_PIN_INCORRECT;
}

SKFDEV_EXPORT ULONG SKF_EnumContainer(HAPPLICATION hApplication, LPSTR szContainerName,
                                      ULONG *pulSize) {
    SKFDEV_ENTER(EnumContainer);
    AppSession *s = find<AppSession>(hApplication);
    if (!s) return SAR_INVALIDHANDLEERR;
    std::vector<const std::string *> names;
    for (const auto &c : device().apps[s->app].containers) names.push_back(&c.name);
    return write_name_list(names, szContainerName, pulSize);
}

namespace {

// Stores the application handle and not a copy of its login flags, so a login made or lost later
// also counts for containers that are already open.
ULONG open_container(HAPPLICATION hApplication, size_t app, size_t index,
                     HCONTAINER *phContainer) {
    ContainerSession cs;
    cs.app = app;
    cs.container = index;
    cs.appHandle = token(hApplication);
    *phContainer = as_handle(device().add_handle(cs.appHandle, cs));
    return SAR_OK;
}

}  // namespace

// Needs the user login. A name already in use gives SAR_INVALIDPARAMERR, and a ninth container
// gives SAR_REACH_MAX_CONTAINER_COUNT. The new container is opened at once and starts without keys
// or certificates.
SKFDEV_EXPORT ULONG SKF_CreateContainer(HAPPLICATION hApplication, LPSTR szContainerName,
                                        HCONTAINER *phContainer) {
    SKFDEV_ENTER(CreateContainer);
    AppSession *s = find<AppSession>(hApplication);
    if (!s) return SAR_INVALIDHANDLEERR;
    if (!phContainer) return SAR_INVALIDPARAMERR;
    if (!valid_name(szContainerName)) return SAR_NAMELENERR;
    if (!s->user) return SAR_USER_NOT_LOGGED_IN;
    auto &containers = device().apps[s->app].containers;
    for (const auto &c : containers)
        if (c.name == szContainerName) return SAR_INVALIDPARAMERR;
    if (containers.size() >= kMaxContainers) return SAR_REACH_MAX_CONTAINER_COUNT;
    containers.emplace_back();
    containers.back().name = szContainerName;
    return open_container(hApplication, s->app, containers.size() - 1, phContainer);
}

// Opening needs no login; functions that require one check it themselves. An unknown name is
// reported as an invalid parameter.
SKFDEV_EXPORT ULONG SKF_OpenContainer(HAPPLICATION hApplication, LPSTR szContainerName,
                                      HCONTAINER *phContainer) {
    SKFDEV_ENTER(OpenContainer);
    AppSession *s = find<AppSession>(hApplication);
    if (!s) return SAR_INVALIDHANDLEERR;
    if (!phContainer || !valid_name(szContainerName)) return SAR_INVALIDPARAMERR;
    const auto &containers = device().apps[s->app].containers;
    for (size_t i = 0; i < containers.size(); ++i)
        if (containers[i].name == szContainerName)
            return open_container(hApplication, s->app, i, phContainer);
    return SAR_INVALIDPARAMERR;
}

// Closes the handle and the session keys made under it; the stored container stays on the device.
SKFDEV_EXPORT ULONG SKF_CloseContainer(HCONTAINER hContainer) {
    SKFDEV_ENTER(CloseContainer);
    if (!find<ContainerSession>(hContainer)) return SAR_INVALIDHANDLEERR;
    device().close_handle(token(hContainer));
    return SAR_OK;
}

}  // extern "C"

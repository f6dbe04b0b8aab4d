/*
 * Keeps the state of the single emulated device and the helpers its entry points share. A Call
 * object takes the lock, counts the call and picks up a due fault, after which handles are looked
 * up as tokens in one map whose entries name their parent. Container sessions refer to
 * applications and containers by index, so those lists and the handles must change together.
 * Device's own methods do not lock; their caller must already hold the mutex. Key, PIN and
 * challenge bytes are wiped when their owners are destroyed.
 */
#include "device.h"

#include <cstring>

#include <openssl/crypto.h>

namespace skfdev {
namespace {

// Generated from the SKF_FUNCTIONS list; a position here must equal the function's Fn value,
// because function_index results are compared with Fn values and index the call counters.
const char *const kFunctionNames[kFnCount] = {
#define SKFDEV_FN_NAME(name, args) #name,
    SKF_FUNCTIONS(SKFDEV_FN_NAME)
#undef SKFDEV_FN_NAME
};

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The build's device-authentication key (32 hex digits, checked by CMake).
std::array<uint8_t, 16> default_dev_auth_key() {
    static const char hex[] = SKFDEV_DEFAULT_DEV_AUTH_KEY;
    // sizeof counts the closing NUL, so 32 digits give 33.
    static_assert(sizeof hex == 33, "device-authentication key must be 32 hex digits");
    std::array<uint8_t, 16> key{};
    // Two digits make one byte, high half first: "1f" gives 1 << 4 | 15, which is 31.
    for (size_t i = 0; i < 16; ++i)
        key[i] = static_cast<uint8_t>(hex_digit(hex[2 * i]) << 4 | hex_digit(hex[2 * i + 1]));
    return key;
}

}  // namespace

int function_index(const char *name) {
    if (!name) return -1;
    if (std::strncmp(name, "SKF_", 4) == 0) name += 4;
    for (int i = 0; i < kFnCount; ++i)
        if (std::strcmp(name, kFunctionNames[i]) == 0) return i;
    return -1;
}

// OPENSSL_cleanse is used because a plain memset on an object about to die may be optimised away.
KeyPair::~KeyPair() { OPENSSL_cleanse(priv.data(), priv.size()); }
Pin::~Pin() { OPENSSL_cleanse(value.data(), value.size()); }
Connection::~Connection() { OPENSSL_cleanse(challenge.data(), challenge.size()); }
KeySession::~KeySession() {
    OPENSSL_cleanse(key.data(), key.size());
    OPENSSL_cleanse(pending.data(), pending.size());
}

bool Pin::set(const char *pin) {
    // Looking one character past the limit tells a PIN of exactly the maximum length from a longer
    // one without reading further. A null pin counts as length 0 and is refused.
    size_t n = pin ? strnlen(pin, kMaxPinLen + 1) : 0;
    if (n < kMinPinLen || n > kMaxPinLen) return false;
    // Wiping first leaves zeros behind a new PIN that is shorter than the old one.
    OPENSSL_cleanse(value.data(), value.size());
    std::memcpy(value.data(), pin, n);
    remaining = maxRetries;
    return true;
}

Device &device() {
    // Never destroyed: handles may hold OpenSSL objects, and OpenSSL's own
    // clean-up at exit may already have run when static destructors do.
    static Device *d = [] {
        auto *dev = new Device();
        // Runs without the lock, as no other thread can see the object until the static is
        // initialised.
        dev->reset(false);
        return dev;
    }();
    return *d;
}

void Device::reset(bool provisioned) {
    // Sessions hold indexes into apps, so they must not outlive the list. nextToken is not reset,
    // so a handle from before the reset does not match a later one.
    handles.clear();
    apps.clear();
    devAuthKey = default_dev_auth_key();
    deviceNames = {"skfdev0"};
    fileCapacity = kDefaultFileCapacity;
    fileExistsCode = SAR_FILE_ALREADY_EXIST;
    faults.clear();
    shortSignatures = 0;
    leadingZeroSignatures = 0;
    nextSignature.clear();
    calls.fill(0);
    if (provisioned) {
        Application app;
        app.name = "app";
        app.admin.set(SKFDEV_DEFAULT_PIN);
        app.user.set(SKFDEV_DEFAULT_PIN);
        app.createFileRights = SECURE_ANYONE_ACCOUNT;
        app.containers.emplace_back();
        app.containers.back().name = "con";
        apps.push_back(std::move(app));
    }
}

uintptr_t Device::add_handle(uintptr_t parent, decltype(Handle::object) object) {
    uintptr_t token = nextToken;
    // Tokens only grow and are not handed out again after a close, so a stale handle is not
    // mistaken for a new object.
    nextToken += 16;
    handles.emplace(token, Handle{parent, std::move(object)});
    return token;
}

void Device::close_handle(uintptr_t token) {
    // Collects the token and all its descendants before erasing, because erasing inside the loop
    // over handles would invalidate its iterator. Closing an application thus also closes its
    // containers and whatever was opened under them. An unknown token erases nothing.
    std::vector<uintptr_t> todo{token}, all;
    while (!todo.empty()) {
        uintptr_t t = todo.back();
        todo.pop_back();
        all.push_back(t);
        for (const auto &h : handles)
            if (h.second.parent == t) todo.push_back(h.first);
    }
    for (uintptr_t t : all) handles.erase(t);
}

ULONG Device::file_bytes_used() const {
    ULONG used = 0;
    for (const auto &app : apps)
        for (const auto &f : app.files) used += static_cast<ULONG>(f.data.size());
    return used;
}

// The pointer and index hold only until apps is changed. A null, empty or overlong name gives
// nullptr.
Application *Device::find_app(const char *name, size_t *index) {
    if (!valid_name(name)) return nullptr;
    for (size_t i = 0; i < apps.size(); ++i)
        if (apps[i].name == name) {
            if (index) *index = i;
            return &apps[i];
        }
    return nullptr;
}

Call::Call(Fn fn) : lock_(device().mutex) {
    Device &d = device();
    int i = static_cast<int>(fn);
    ++d.calls[i];
    for (auto it = d.faults.begin(); it != d.faults.end();) {
        // Every pending fault of this function is counted down on each call. With faults queued
        // for nth 1 and 3, the first call fires one and leaves the other at 2, so the third call
        // fires it. If several fall due together, the earliest queued gives the code and the rest
        // are dropped.
        if (it->fn == i && --it->remaining == 0) {
            if (fault_ == SAR_OK) fault_ = it->code;
            it = d.faults.erase(it);
        } else {
            ++it;
        }
    }
}

// The container is found afresh through its indexes on each use, since a stored pointer would
// dangle if a vector reallocated. On failure the outputs are not written.
ULONG find_container(HCONTAINER h, Container **c, AppSession **app) {
    ContainerSession *cs = find<ContainerSession>(h);
    if (!cs) return SAR_INVALIDHANDLEERR;
    *c = &device().apps[cs->app].containers[cs->container];
    // Closing an application handle closes its containers, so it is open.
    if (app) *app = find<AppSession>(reinterpret_cast<HANDLE>(cs->appHandle));
    return SAR_OK;
}

bool valid_name(const char *name) {
    if (!name) return false;
    size_t n = strnlen(name, kMaxNameLen + 1);
    return n >= 1 && n <= kMaxNameLen;
}

bool valid_rights(ULONG rights) {
    return rights == SECURE_ANYONE_ACCOUNT ||
           (rights & ~static_cast<ULONG>(SECURE_ADM_ACCOUNT | SECURE_USER_ACCOUNT)) == 0;
}

ULONG check_rights(const AppSession &s, ULONG rights) {
    if (rights == SECURE_ANYONE_ACCOUNT) return SAR_OK;
    if (rights == SECURE_NEVER_ACCOUNT) return SAR_FAIL;
    // When both bits are set, either login is enough.
    if (((rights & SECURE_USER_ACCOUNT) && s.user) || ((rights & SECURE_ADM_ACCOUNT) && s.admin))
        return SAR_OK;
    return SAR_USER_NOT_LOGGED_IN;
}

ULONG write_name_list(const std::vector<const std::string *> &names, LPSTR out, ULONG *size) {
    if (!size) return SAR_INVALIDPARAMERR;
    // Starts at 1 for the empty name that ends the list: "app" alone needs 3 + 1 + 1 = 5 bytes,
    // and no names need 1.
    size_t total = 1;
    for (const std::string *n : names) total += n->size() + 1;
    if (!out) {
        *size = static_cast<ULONG>(total);
        return SAR_OK;
    }
    // A short buffer is left unwritten, but size still reports the need, so the caller can retry.
    if (*size < total) {
        *size = static_cast<ULONG>(total);
        return SAR_BUFFER_TOO_SMALL;
    }
    char *p = out;
    for (const std::string *n : names) {
        std::memcpy(p, n->c_str(), n->size() + 1);
        p += n->size() + 1;
    }
    *p = '\0';
    *size = static_cast<ULONG>(total);
    return SAR_OK;
}

ULONG write_output(const uint8_t *data, size_t n, BYTE *out, ULONG *len) {
    if (!len) return SAR_INVALIDPARAMERR;
    if (!out) {
        *len = static_cast<ULONG>(n);
        return SAR_OK;
    }
    if (*len < n) {
        *len = static_cast<ULONG>(n);
        return SAR_BUFFER_TOO_SMALL;
    }
    // An empty result may come with a null data pointer, which memcpy does not allow.
    if (n) std::memcpy(out, data, n);
    *len = static_cast<ULONG>(n);
    return SAR_OK;
}

}  // namespace skfdev

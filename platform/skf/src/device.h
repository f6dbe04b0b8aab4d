#ifndef PLATFORM_SKF_DEVICE_H
#define PLATFORM_SKF_DEVICE_H

// The software security device: its stored state (applications, PINs,
// containers, keys, certificates, files), the handles open on it, and the
// bookkeeping of its test controls. One process-wide instance, guarded by one
// mutex that every SKF_* function and every control holds for its whole run.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include <openssl/evp.h>

#include "skf.h"

#define SKFDEV_EXPORT __attribute__((visibility("default")))

namespace skfdev {

// Limits of the emulated device.
constexpr size_t kMaxNameLen = 31;  // application, container and file names
constexpr size_t kMinPinLen = 6;
constexpr size_t kMaxPinLen = 16;
constexpr size_t kMaxApplications = 8;
constexpr size_t kMaxContainers = 8;
constexpr size_t kMaxFiles = 64;     // per application
constexpr size_t kMaxCertLen = 8192;
constexpr size_t kMaxDeviceListLen = 1024;
constexpr ULONG kDefaultFileCapacity = 65536;
constexpr ULONG kDefaultRetries = 6;

// The functions of the SKF interface, numbered in binding order.
enum class Fn : int {
#define SKFDEV_FN_ENUM(name, args) name,
    SKF_FUNCTIONS(SKFDEV_FN_ENUM)
#undef SKFDEV_FN_ENUM
    Count
};
constexpr int kFnCount = static_cast<int>(Fn::Count);
// Index of a function name with or without "SKF_", -1 when unknown.
int function_index(const char *name);

struct KeyPair {
    std::array<uint8_t, 32> priv{};
    std::array<uint8_t, 64> pub{};  // x || y
    ~KeyPair();
};

struct Pin {
    std::array<char, kMaxPinLen + 1> value{};  // NUL-terminated
    ULONG maxRetries = kDefaultRetries;
    ULONG remaining = kDefaultRetries;
    bool set(const char *pin);  // false for a length outside 6 to 16
    ~Pin();
};

struct Container {
    std::string name;
    std::unique_ptr<KeyPair> sign, enc;
    std::vector<uint8_t> signCert, encCert;
};

struct File {
    std::string name;
    std::vector<uint8_t> data;  // fixed size, set at creation
    ULONG readRights = SECURE_ANYONE_ACCOUNT;
    ULONG writeRights = SECURE_ANYONE_ACCOUNT;
};

struct Application {
    std::string name;
    Pin admin, user;
    ULONG createFileRights = SECURE_ANYONE_ACCOUNT;
    std::vector<Container> containers;
    std::vector<File> files;
};

struct Md_ctx_free {
    void operator()(EVP_MD_CTX *c) const { EVP_MD_CTX_free(c); }
};

// What an open handle refers to.
struct Connection {
    bool authenticated = false;
    bool haveChallenge = false;
    std::array<uint8_t, 8> challenge{};
    ~Connection();
};
struct AppSession {
    size_t app = 0;
    bool user = false;   // user PIN verified on this handle
    bool admin = false;  // administrator PIN verified on this handle
};
struct ContainerSession {
    size_t app = 0;
    size_t container = 0;
    uintptr_t appHandle = 0;  // its application handle (holds the login)
};
struct HashSession {
    std::unique_ptr<EVP_MD_CTX, Md_ctx_free> md;
    bool finished = false;
};
enum class CipherOp { None, Encrypt, Decrypt };
struct KeySession {
    std::array<uint8_t, 16> key{};
    ULONG alg = SGD_SM4_ECB;
    CipherOp op = CipherOp::None;
    bool padding = false;
    std::array<uint8_t, 16> pending{};
    size_t pendingLen = 0;
    ~KeySession();
};

struct Handle {
    uintptr_t parent = 0;  // closing the parent closes this handle
    std::variant<Connection, AppSession, ContainerSession, HashSession, KeySession> object;
};

struct Fault {
    int fn;
    ULONG remaining;  // calls until it fires, 1 = the next one
    ULONG code;
};

struct Device {
    // Stored state.
    std::vector<Application> apps;
    std::array<uint8_t, 16> devAuthKey{};
    std::vector<std::string> deviceNames;  // what SKF_EnumDev lists
    ULONG fileCapacity = kDefaultFileCapacity;
    ULONG fileExistsCode = SAR_FILE_ALREADY_EXIST;

    // Open handles; tokens are never reused, so a stale handle stays invalid.
    std::map<uintptr_t, Handle> handles;
    uintptr_t nextToken = 0x5d0000;

    // Test controls.
    std::vector<Fault> faults;
    ULONG shortSignatures = 0;
    ULONG leadingZeroSignatures = 0;
    std::vector<uint8_t> nextSignature;  // r || s, empty when none is set
    std::array<long, kFnCount> calls{};

    std::mutex mutex;

    void reset(bool provisioned);
    uintptr_t add_handle(uintptr_t parent, decltype(Handle::object) object);
    void close_handle(uintptr_t token);  // and everything opened under it
    ULONG file_bytes_used() const;
    Application *find_app(const char *name, size_t *index = nullptr);
};

Device &device();

// Looks up a handle of kind T; NULL when the handle is unknown or of another
// kind.
template <class T>
T *find(HANDLE h) {
    auto it = device().handles.find(reinterpret_cast<uintptr_t>(h));
    if (it == device().handles.end()) return nullptr;
    return std::get_if<T>(&it->second.object);
}

// Entry of every SKF function: takes the lock, counts the call and fires a
// pending fault. Use as `SKFDEV_ENTER(Name);` at the top of SKF_Name.
class Call {
public:
    explicit Call(Fn fn);
    ULONG fault() const { return fault_; }

private:
    std::lock_guard<std::mutex> lock_;
    ULONG fault_ = SAR_OK;
};
#define SKFDEV_ENTER(name)                                 \
    ::skfdev::Call skfdev_call_(::skfdev::Fn::name);       \
    if (skfdev_call_.fault() != SAR_OK) return skfdev_call_.fault()

// The container of a container handle and, when app is given, the
// application handle that holds its login; SAR_INVALIDHANDLEERR otherwise.
ULONG find_container(HCONTAINER h, Container **c, AppSession **app = nullptr);

// A name argument of 1 to kMaxNameLen characters; false otherwise.
bool valid_name(const char *name);
// A rights value: SECURE_ANYONE_ACCOUNT or any mix of the administrator and
// user bits (SECURE_NEVER_ACCOUNT included).
bool valid_rights(ULONG rights);
// SAR_OK when an application handle's logins satisfy the rights.
ULONG check_rights(const AppSession &s, ULONG rights);

// Writes a NUL-separated name list (with its final empty name) to a caller
// buffer, with the size-query and too-small rules of every list.
ULONG write_name_list(const std::vector<const std::string *> &names, LPSTR out, ULONG *size);
// Copies a result to a caller buffer of *len bytes: NULL out asks for the
// size; too small gives SAR_BUFFER_TOO_SMALL; *len is the size either way.
ULONG write_output(const uint8_t *data, size_t n, BYTE *out, ULONG *len);

}  // namespace skfdev

#endif

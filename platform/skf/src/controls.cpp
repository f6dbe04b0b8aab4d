// Test controls of the software device (declared in skf_device_control.h).

#include <cstring>
#include <type_traits>

#include "device.h"
#include "gm.h"
#include "skf_device_control.h"

using namespace skfdev;

namespace {

using Guard = std::lock_guard<std::mutex>;

// skfdev_open_handles counts by the handle variant's index.
template <int kind, class T>
constexpr bool kind_is = std::is_same_v<std::variant_alternative_t<kind - 1, decltype(Handle::object)>, T>;
static_assert(kind_is<SKFDEV_HANDLE_DEVICE, Connection> &&
              kind_is<SKFDEV_HANDLE_APPLICATION, AppSession> &&
              kind_is<SKFDEV_HANDLE_CONTAINER, ContainerSession> &&
              kind_is<SKFDEV_HANDLE_HASH, HashSession> && kind_is<SKFDEV_HANDLE_KEY, KeySession>,
              "handle kinds follow the variant's order");

// The result points into the device's application list, so callers take the lock first and keep it
// while they use the pointer.
Pin *find_pin(const char *app, ULONG type) {
    Application *a = device().find_app(app);
    if (!a || (type != ADMIN_TYPE && type != USER_TYPE)) return nullptr;
    return type == USER_TYPE ? &a->user : &a->admin;
}

}  // namespace

extern "C" {

SKFDEV_EXPORT int skfdev_reset(int state) {
    if (state != SKFDEV_STATE_EMPTY && state != SKFDEV_STATE_PROVISIONED) return -1;
    Guard g(device().mutex);
    device().reset(state == SKFDEV_STATE_PROVISIONED);
    return 0;
}

SKFDEV_EXPORT int skfdev_set_device_list(const char *names, ULONG len) {
    // Requiring a NUL in the last byte keeps the loop below inside the buffer, since it can stop
    // there at the latest.
    if (!names || len < 1 || len > kMaxDeviceListLen || names[len - 1] != '\0') return -1;
    std::vector<std::string> list;
    size_t pos = 0;
    while (names[pos] != '\0') {  // each name ends in a NUL before the final one
        size_t n = strnlen(names + pos, len - 1 - pos);
        // A name that runs up to the last byte has no terminator of its own. For "a\0" with len 2,
        // pos + n is 1 and len - 1 is 1, so the list is refused; "a\0\0" with len 3 passes.
        if (n > kMaxNameLen || pos + n >= len - 1) return -1;
        list.emplace_back(names + pos, n);
        pos += n + 1;
    }
    // Refuses bytes after the empty name. "a\0bc\0\0" with len 6 moves pos through 0, 2 and 5,
    // which equals len - 1; one more NUL would make len 7 and fail here.
    if (pos != len - 1) return -1;
    Guard g(device().mutex);
    // The list is replaced in one step after parsing has succeeded, so a refusal keeps the old
    // names.
    device().deviceNames = std::move(list);
    return 0;
}

SKFDEV_EXPORT int skfdev_set_dev_auth_key(const BYTE *key, ULONG len) {
    if (!key || len != 16) return -1;
    Guard g(device().mutex);
    std::memcpy(device().devAuthKey.data(), key, 16);
    return 0;
}

SKFDEV_EXPORT int skfdev_set_pin(const char *app, ULONG pinType, const char *pin) {
    Guard g(device().mutex);
    Pin *p = find_pin(app, pinType);
    // Pin::set does the length check, refuses a null pin and refills the retry counter from the
    // PIN's current maximum.
    return p && p->set(pin) ? 0 : -1;
}

SKFDEV_EXPORT int skfdev_set_retry_count(const char *app, ULONG pinType, ULONG maxRetries,
                                         ULONG remaining) {
    Guard g(device().mutex);
    Pin *p = find_pin(app, pinType);
    // Checked before either field is written, so the pair never ends up with more tries left than
    // the maximum.
    if (!p || maxRetries < 1 || maxRetries > 255 || remaining > maxRetries) return -1;
    p->maxRetries = maxRetries;
    p->remaining = remaining;
    return 0;
}

SKFDEV_EXPORT int skfdev_install_key_pair(const char *app, const char *container, BOOL sign,
                                          const BYTE *priv, ULONG len) {
    if (!priv || len != 32 || !valid_name(container)) return -1;
    // Held by a unique_ptr from the start, so each refusal below destroys the pair, and its
    // destructor wipes the private key.
    auto key = std::make_unique<KeyPair>();
    std::memcpy(key->priv.data(), priv, 32);
    // Deriving the public half also serves as the range check on the private value, and it runs
    // before the lock because it touches no device state.
    if (!gm::sm2_public_from_private(key->priv.data(), key->pub.data())) return -1;
    Guard g(device().mutex);
    Application *a = device().find_app(app);
    if (!a) return -1;
    // Installing over an existing pair destroys the old one. Handles stay open, and the
    // container's other pair is left alone.
    for (auto &c : a->containers)
        if (c.name == container) {
            (sign ? c.sign : c.enc) = std::move(key);
            return 0;
        }
    return -1;
}

SKFDEV_EXPORT int skfdev_inject_fault(const char *function, ULONG nth, ULONG code) {
    int fn = function_index(function);
    if (fn < 0 || nth == 0 || code == SAR_OK) return -1;
    Guard g(device().mutex);
    // Faults add up instead of replacing one another. Call's constructor counts each one down
    // separately, so nth is relative to this moment and not to faults queued earlier.
    device().faults.push_back(Fault{fn, nth, code});
    return 0;
}

SKFDEV_EXPORT void skfdev_clear_faults(void) {
    Guard g(device().mutex);
    device().faults.clear();
}

SKFDEV_EXPORT void skfdev_short_signatures(ULONG count) {
    Guard g(device().mutex);
    // Sets the count, so a second request does not add to the first, and 0 switches the mode off.
    device().shortSignatures = count;
}

SKFDEV_EXPORT void skfdev_leading_zero_signatures(ULONG count) {
    Guard g(device().mutex);
    device().leadingZeroSignatures = count;
}

SKFDEV_EXPORT int skfdev_next_signature(const BYTE *rs, ULONG len) {
    if (!rs || len != 64) return -1;
    Guard g(device().mutex);
    // Holds one signature only: a second call before it is used overwrites the first.
    device().nextSignature.assign(rs, rs + len);
    return 0;
}

SKFDEV_EXPORT int skfdev_set_file_exists_code(ULONG code) {
    if (code == SAR_OK) return -1;
    Guard g(device().mutex);
    device().fileExistsCode = code;
    return 0;
}

SKFDEV_EXPORT void skfdev_set_file_capacity(ULONG bytes) {
    Guard g(device().mutex);
    device().fileCapacity = bytes;
}

SKFDEV_EXPORT LONG skfdev_open_handles(int kind) {
    if (kind < SKFDEV_HANDLE_ANY || kind > SKFDEV_HANDLE_KEY) return -1;
    Guard g(device().mutex);
    LONG n = 0;
    // The variant index starts at 0 and the kinds at 1, hence the + 1; the static_assert above
    // keeps the two in step.
    for (const auto &h : device().handles)
        if (kind == SKFDEV_HANDLE_ANY || static_cast<int>(h.second.object.index()) + 1 == kind)
            ++n;
    return n;
}

SKFDEV_EXPORT LONG skfdev_call_count(const char *function) {
    int fn = function_index(function);
    if (fn < 0) return -1;
    Guard g(device().mutex);
    // fn indexes the same array that Call increments, so a name resolves to the counter of its own
    // entry point.
    return static_cast<LONG>(device().calls[fn]);
}

SKFDEV_EXPORT void skfdev_reset_call_counts(void) {
    Guard g(device().mutex);
    device().calls.fill(0);
}

}  // extern "C"

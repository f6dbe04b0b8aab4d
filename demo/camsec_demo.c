/* Demonstration: the camera security library called from C. */

#define _POSIX_C_SOURCE 200809L

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <openssl/pem.h>

#include "sm3.h"
#include "sm4.h"
#include "voq_zul.h"

/* The demo's own lines; standard output unless the library's log goes there. */
static FILE *out;

static void print_hex(const char *label, const unsigned char *p, size_t n) {
    fprintf(out, "%-28s ", label);
    for (size_t i = 0; i < n; ++i) fprintf(out, "%02x", p[i]);
    fprintf(out, "\n");
}

/* Sends standard output (where the library writes its INFO lines) to the
 * file at path and keeps the demo's own lines on the original stream. */
static int log_stdout_to(const char *path) {
    fflush(stdout);
    int keep = dup(STDOUT_FILENO);
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (keep < 0 || fd < 0 || dup2(fd, STDOUT_FILENO) < 0 || !(out = fdopen(keep, "w"))) {
        perror(path);
        return -1;
    }
    close(fd);
    setvbuf(out, NULL, _IOLBF, 0);
    return 0;
}

/* dir/name in buf (size n); 0, or -1 when it does not fit. */
static int path_in(char *buf, size_t n, const char *dir, const char *name) {
    int k = snprintf(buf, n, "%s/%s", dir, name);
    return k > 0 && (size_t)k < n ? 0 : -1;
}

static int write_file(const char *path, const void *p, size_t n) {
    FILE *f = fopen(path, "wb");
    int ok = f && fwrite(p, 1, n, f) == n;
    if (f && fclose(f) != 0) ok = 0;
    if (!ok) perror(path);
    return ok ? 0 : -1;
}

/* The SM2 public key 04||X||Y as a PEM SubjectPublicKeyInfo, the form
 * OpenSSL's command line reads:
 *   SEQUENCE { SEQUENCE { OID id-ecPublicKey, OID SM2 curve },
 *              BIT STRING 04||X||Y } */
static int write_public_pem(const char *path, const unsigned char pub[65]) {
    static const unsigned char prefix[] = {
        0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01,
        0x06, 0x08, 0x2a, 0x81, 0x1c, 0xcf, 0x55, 0x01, 0x82, 0x2d, 0x03, 0x42, 0x00};
    unsigned char der[sizeof prefix + 65];
    memcpy(der, prefix, sizeof prefix);
    memcpy(der + sizeof prefix, pub, 65);
    FILE *f = fopen(path, "w");
    int ok = f && PEM_write(f, "PUBLIC KEY", "", der, (long)sizeof der) > 0;
    if (f && fclose(f) != 0) ok = 0;
    if (!ok) perror(path);
    return ok ? 0 : -1;
}

/* Base64 text (no line breaks) as a PEM file: the label's BEGIN and END
 * lines around it, 64 characters a line. */
static int write_base64_pem(const char *path, const char *label, const unsigned char *b64, size_t n) {
    FILE *f = fopen(path, "w");
    int ok = f && fprintf(f, "-----BEGIN %s-----\n", label) > 0;
    for (size_t i = 0; ok && i < n; i += 64) {
        const size_t k = n - i < 64 ? n - i : 64;
        ok = fwrite(b64 + i, 1, k, f) == k && fputc('\n', f) != EOF;
    }
    ok = ok && fprintf(f, "-----END %s-----\n", label) > 0;
    if (f && fclose(f) != 0) ok = 0;
    if (!ok) perror(path);
    return ok ? 0 : -1;
}

/* A PKCS#10 request for the device's signing key (signed in the device),
 * written to path as PEM. */
static int request_on_device(const char *path) {
    unsigned char *b64 = NULL;
    unsigned int b64Len = 0;
    int rc = zul_genPKCS10(NULL, (unsigned char *)"camera-0001", (unsigned char *)"camsec demo",
                           (unsigned char *)"CN", &b64, &b64Len);
    if (rc != 0) {
        fprintf(out, "%-28s failed: %d (0x%08x)\n", "zul_genPKCS10", rc, (unsigned)rc);
        return 1;
    }
    rc = write_base64_pem(path, "CERTIFICATE REQUEST", b64, b64Len);
    zul_free(b64);
    if (rc != 0) return 1;
    fprintf(out, "%-28s %s (C=CN, O=camsec demo, CN=camera-0001)\n", "PKCS#10 request", path);
    return 0;
}

/*
 * Brings the security device up (here the software device, libskf.so),
 * makes a signing key and signs a message with zul_p1Sign. The message, the
 * DER signature and the signing key (PEM) go to dir for OpenSSL's command
 * line to check: SM2 over SM3 with the default identity 1234567812345678.
 * Then a certification request for the same key, also for OpenSSL to check.
 */
static int sign_on_device(const char *dir) {
    static const char msg[] = "camera event 42";
    unsigned char pub[65] = {0x04}, *der = NULL;
    unsigned int pubLen = 0, derLen = 0;
    char msgPath[4096], sigPath[4096], pubPath[4096], reqPath[4096];
    if (path_in(msgPath, sizeof msgPath, dir, "p1sign_message.txt") ||
        path_in(sigPath, sizeof sigPath, dir, "p1sign_signature.der") ||
        path_in(pubPath, sizeof pubPath, dir, "p1sign_public.pem") ||
        path_in(reqPath, sizeof reqPath, dir, "pkcs10_request.pem")) {
        fprintf(out, "output folder name too long\n");
        return 1;
    }
    int rc = zul_init();
    if (rc == 0) rc = zul_genKey();
    if (rc == 0) rc = zul_exportPubKey(pub + 1, &pubLen);
    if (rc == 0) rc = zul_p1Sign(NULL, (char *)msg, (int)strlen(msg), &der, &derLen);
    if (rc != 0) {
        fprintf(out, "%-28s failed: %d (0x%08x)\n", "device signature", rc, (unsigned)rc);
        zul_uninit();
        return 1;
    }
    print_hex("signing key 04||X||Y", pub, sizeof pub);
    print_hex("zul_p1Sign DER", der, derLen);
    int failed = write_file(msgPath, msg, strlen(msg)) || write_file(sigPath, der, derLen) ||
                 write_public_pem(pubPath, pub);
    if (!failed) {
        fprintf(out, "%-28s %s\n", "message", msgPath);
        fprintf(out, "%-28s %s\n", "signature", sigPath);
        fprintf(out, "%-28s %s\n", "public key", pubPath);
    }
    zul_free(der);
    if (!failed) failed = request_on_device(reqPath);
    zul_uninit();
    return failed ? 1 : 0;
}

/* camsec_demo DIR: the library's log lines go to DIR/camsec_demo.log, the
 * signature, the request and what checks them to DIR. */
int main(int argc, char **argv) {
    out = stdout;
    char log[4096];
    if (argc != 2 || path_in(log, sizeof log, argv[1], "camsec_demo.log")) {
        fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    if (log_stdout_to(log) != 0) return 1;
    /* The examples of GM/T 0004 (SM3) and GM/T 0002 (SM4). */
    static const unsigned char sm3Abc[32] = {
        0x66, 0xc7, 0xf0, 0xf4, 0x62, 0xee, 0xed, 0xd9, 0xd1, 0xf2, 0xd4, 0x6b, 0xdc, 0x10, 0xe4, 0xe2,
        0x41, 0x67, 0xc4, 0x87, 0x5c, 0xf2, 0xf7, 0xa2, 0x29, 0x7d, 0xa0, 0x2b, 0x8f, 0x4b, 0xa8, 0xe0};
    static const unsigned char key[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                                          0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};
    static const unsigned char sm4Example[16] = {0x68, 0x1e, 0xdf, 0x34, 0xd2, 0x06, 0x96, 0x5e,
                                                 0x86, 0xb3, 0xe9, 0x4f, 0x53, 0x6e, 0x42, 0x46};
    unsigned char digest[32], block[16], back[16];
    sm3((const unsigned char *)"abc", 3, digest);
    print_hex("SM3(\"abc\")", digest, sizeof digest);
    const int known = memcmp(digest, sm3Abc, sizeof digest) == 0;
    fprintf(out, "%-28s %s\n", "SM3 known answer (GM/T 0004)", known ? "yes" : "NO");

    sm4_key_context ctx;
    sm4_setkey_enc(&ctx, key);
    sm4_crypt_ecb(&ctx, SM4_ENCRYPT, 16, key, block);
    print_hex("SM4-ECB(example)", block, sizeof block);
    sm4_setkey_dec(&ctx, key);
    sm4_crypt_ecb(&ctx, SM4_DECRYPT, 16, block, back);
    const int sm4Known = memcmp(block, sm4Example, 16) == 0 && memcmp(back, key, 16) == 0;
    fprintf(out, "%-28s %s\n", "SM4 known answer, decrypts", sm4Known ? "yes" : "NO");
    if (!known || !sm4Known) return 1;
    return sign_on_device(argv[1]);
}

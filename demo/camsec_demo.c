/* Demonstration: the camera security library called from C. */

#define _POSIX_C_SOURCE 200809L

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "libsm.h"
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

/*
 * Brings the security device up (here the software device, libskf.so),
 * makes a signing key, signs a message with zul_p1Sign and checks the
 * signature with the library's own SM2 verification.
 */
static int sign_on_device(void) {
    static const char msg[] = "camera event 42";
    unsigned char pub[65] = {0x04}, *der = NULL;
    unsigned int pubLen = 0, derLen = 0;
    int rc = zul_init();
    if (rc == 0) rc = zul_genKey();
    if (rc == 0) rc = zul_exportPubKey(pub + 1, &pubLen);
    if (rc == 0) rc = zul_p1Sign(NULL, (char *)msg, (int)strlen(msg), &der, &derLen);
    if (rc != 0) {
        fprintf(out, "%-28s failed: %d (0x%08x)\n", "device signature", rc, (unsigned)rc);
        zul_uninit();
        return 1;
    }
    char *pubHex = bin2hexstring(pub, sizeof pub);
    int verified = pubHex && voq_sm2_do_verify_der(pubHex, (const unsigned char *)msg, (int)strlen(msg),
                                                  der, (int)derLen) == 0;
    print_hex("signing key 04||X||Y", pub, sizeof pub);
    print_hex("zul_p1Sign DER", der, derLen);
    fprintf(out, "%-28s %s\n", "signature verifies", verified ? "yes" : "NO");
    free(pubHex);
    zul_free(der);
    zul_uninit();
    return verified ? 0 : 1;
}

/* camsec_demo [LOG]: with LOG, the library's log lines go to that file. */
int main(int argc, char **argv) {
    out = stdout;
    if (argc > 1 && log_stdout_to(argv[1]) != 0) return 1;
    unsigned char digest[32];
    sm3((const unsigned char *)"abc", 3, digest);
    print_hex("SM3(\"abc\")", digest, sizeof digest);

    static const unsigned char key[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                                          0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};
    unsigned char block[16], back[16];
    sm4_key_context ctx;
    sm4_setkey_enc(&ctx, key);
    sm4_crypt_ecb(&ctx, SM4_ENCRYPT, 16, key, block);
    print_hex("SM4-ECB(example)", block, sizeof block);
    sm4_setkey_dec(&ctx, key);
    sm4_crypt_ecb(&ctx, SM4_DECRYPT, 16, block, back);
    fprintf(out, "%-28s %s\n", "SM4 decrypts back", memcmp(back, key, 16) == 0 ? "yes" : "NO");
    if (memcmp(back, key, 16) != 0) return 1;
    return sign_on_device();
}

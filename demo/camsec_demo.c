/* Demonstration: the camera security library called from C. */

#include <stdio.h>
#include <string.h>

#include "sm3.h"
#include "sm4.h"

static void print_hex(const char *label, const unsigned char *p, size_t n) {
    printf("%-28s ", label);
    for (size_t i = 0; i < n; ++i) printf("%02x", p[i]);
    printf("\n");
}

int main(void) {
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
    printf("%-28s %s\n", "SM4 decrypts back", memcmp(back, key, 16) == 0 ? "yes" : "NO");
    return memcmp(back, key, 16) == 0 ? 0 : 1;
}

/* The SKF header compiles as C (the software device and vendor-style
 * callers are C) and gives the same layouts there. */

#include <stddef.h>

#include "skf.h"

#define COUNT_ONE(name, args) +1
#define NAME_OF(name, args) "SKF_" #name,

const char *const skf_header_c_names[] = {SKF_FUNCTIONS(NAME_OF)};
const int skf_header_c_count = 0 SKF_FUNCTIONS(COUNT_ONE);

const size_t skf_header_c_sizes[] = {
    sizeof(ECCPUBLICKEYBLOB), sizeof(ECCPRIVATEKEYBLOB), sizeof(ECCSIGNATUREBLOB),
    sizeof(ECCCIPHERBLOB),    sizeof(ENVELOPEDKEYBLOB),  sizeof(FILEATTRIBUTE),
    sizeof(BLOCKCIPHERPARAM),
};

const size_t skf_header_c_offsets[] = {
    offsetof(ECCCIPHERBLOB, HASH),         offsetof(ECCCIPHERBLOB, CipherLen),
    offsetof(ECCCIPHERBLOB, Cipher),       offsetof(ENVELOPEDKEYBLOB, cbEncryptedPriKey),
    offsetof(ENVELOPEDKEYBLOB, PubKey),    offsetof(ENVELOPEDKEYBLOB, ECCCipherBlob),
    offsetof(FILEATTRIBUTE, FileSize),     offsetof(BLOCKCIPHERPARAM, IVLen),
};

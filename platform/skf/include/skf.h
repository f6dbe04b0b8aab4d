/*
 * Declares the types, constants, result codes and function signatures through which C and C++ code
 * talks to a security device. Handles build on one another: connecting yields a device handle,
 * opening an application on it yields an application handle, and opening a container in that
 * yields a container handle. The calls return a ULONG code and pass their results back through
 * pointer parameters. One macro list produces both the prototypes and the matching pointer types,
 * so the two cannot drift apart. Size checks at the end stop the build if a packed record changes
 * its layout.
 */
#ifndef PLATFORM_SKF_H
#define PLATFORM_SKF_H

/*
 * The security-device interface of GM/T 0016 (SKF), as camsec uses it.
 * Written from the standard; records are packed and ULONG/DWORD are 32 bits
 * on every target, so the layouts match a 32-bit camera build on x86-64 too.
 */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int8_t INT8;
typedef int16_t INT16;
typedef int32_t INT32;
typedef uint8_t UINT8;
typedef uint16_t UINT16;
typedef uint32_t UINT32;
/* Four bytes and signed, unlike the one-byte C++ bool, so a pointer to one cannot stand in for a
   pointer to the other. */
typedef int32_t BOOL;
typedef uint8_t BYTE;
typedef char CHAR;
typedef int16_t SHORT;
typedef uint16_t USHORT;
typedef int32_t LONG;
/* Not `unsigned long`, which has 64 bits on 64-bit Linux: that would widen the length fields in
   the records, and callers would pass pointers to variables of the wrong size. */
typedef uint32_t ULONG;
typedef uint32_t UINT;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef uint32_t FLAGS;
/* Points to non-const characters, so C++ callers need a writable buffer or a cast to pass a string
   literal, even for names that are only input. */
typedef CHAR *LPSTR;
/* All handle types are the same `void *`, so the compiler does not notice a container handle
   passed where a device handle is expected. Their size follows the target, and none of the packed
   records contains one. */
typedef void *HANDLE;
typedef HANDLE DEVHANDLE;
typedef HANDLE HAPPLICATION;
typedef HANDLE HCONTAINER;

#ifndef TRUE
/* Guarded, like FALSE below, because other headers define the same names; a definition that is
   already there is kept. */
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

/* Algorithm identifiers */
#define SGD_SM1_ECB 0x00000101
/* ECB and CBC share the 0x400 part and differ in the low bits, so an identifier names cipher and
   mode together and cannot be swapped for the other mode's. */
#define SGD_SM4_ECB 0x00000401
#define SGD_SM4_CBC 0x00000402
#define SGD_SM3 0x00000001
/* The three uses of SM2 are distinct bits above a common 0x20000, and the key pair value below
   takes the next bit, 0x800. */
#define SGD_SM2_1 0x00020100 /* signature */
#define SGD_SM2_2 0x00020200 /* key exchange */
#define SGD_SM2_3 0x00020400 /* encryption */
/* The SM2 value camsec passes to SKF_GenECCKeyPair. */
#define SGD_SM2_KEYPAIR 0x00020800

/* PIN types */
#define ADMIN_TYPE 0
/* Passed as `ulPINType` when a PIN is verified; it selects which of an application's two PINs is
   meant. */
#define USER_TYPE 1

/* Access rights */
#define SECURE_NEVER_ACCOUNT 0x00000000
/* Administrator and user are separate bits: together they give 0x11, and the value for anyone,
   0xFF, contains both. Test for a right with a mask, not by equality. */
#define SECURE_ADM_ACCOUNT 0x00000001
#define SECURE_USER_ACCOUNT 0x00000010
#define SECURE_ANYONE_ACCOUNT 0x000000FF

/* Room for the longest vector in bytes, not the length in use. SM4 has 16-byte blocks, so its CBC
   vector fills half the array. */
#define MAX_IV_LEN 32
#define MAX_FILE_NAME_SIZE 32
/* Counted in bits; the records divide by 8 and get 64-byte arrays. SM2 numbers have 256 bits and
   so use 32 of those bytes. */
#define ECC_MAX_XCOORDINATE_BITS_LEN 512
#define ECC_MAX_YCOORDINATE_BITS_LEN 512
#define ECC_MAX_MODULUS_BITS_LEN 512

#pragma pack(push, 1)

/* Values are right-aligned in their 64-byte fields. */
typedef struct Struct_ECCPUBLICKEYBLOB {
    /* The length of the key in bits, which tells where the right-aligned values begin: at byte 64
       - BitLen / 8. For a 256-bit key that is byte 32, and the 32 bytes before it are padding. */
    ULONG BitLen;
    BYTE XCoordinate[ECC_MAX_XCOORDINATE_BITS_LEN / 8];
    BYTE YCoordinate[ECC_MAX_YCOORDINATE_BITS_LEN / 8];
} ECCPUBLICKEYBLOB, *PECCPUBLICKEYBLOB;

/* Aligned like the public key: a 256-bit private key occupies bytes 32 to 63 of its field. The
   record holds the key in the clear, so code that fills one should wipe it after use. */
typedef struct Struct_ECCPRIVATEKEYBLOB {
    ULONG BitLen;
    BYTE PrivateKey[ECC_MAX_MODULUS_BITS_LEN / 8];
} ECCPRIVATEKEYBLOB, *PECCPRIVATEKEYBLOB;

/* SM2 ciphertext: C1 (X, Y), C3 (HASH), C2 (Cipher, CipherLen bytes; the
 * record is allocated with room for all of them). */
typedef struct Struct_ECCCIPHERBLOB {
    BYTE XCoordinate[ECC_MAX_XCOORDINATE_BITS_LEN / 8];
    BYTE YCoordinate[ECC_MAX_XCOORDINATE_BITS_LEN / 8];
    BYTE HASH[32];
    /* Counts the bytes of `Cipher` alone, without the point and the hash. SM2 ciphertext is as
       long as its plaintext, so this equals the plaintext length. */
    ULONG CipherLen;
    /* The first byte of a variable-length tail. It is already part of `sizeof`, so a record for n
       bytes needs 164 + n: 196 bytes for 32 bytes of text. A plain local variable has room for one
       byte only. */
    BYTE Cipher[1];
} ECCCIPHERBLOB, *PECCCIPHERBLOB;

/* Unlike the key records it has no length field. For SM2, r and s each sit in the last 32 bytes of
   their field, so a compact 64-byte signature is made from bytes 32 to 63 of both. */
typedef struct Struct_ECCSIGNATUREBLOB {
    BYTE r[ECC_MAX_XCOORDINATE_BITS_LEN / 8];
    BYTE s[ECC_MAX_XCOORDINATE_BITS_LEN / 8];
} ECCSIGNATUREBLOB, *PECCSIGNATUREBLOB;

/* Handed to the init functions by value, so the caller's copy may be reused or go out of scope
   after the call. Set all fields, since an uninitialised one is passed on as it is. */
typedef struct Struct_BLOCKCIPHERPARAM {
    BYTE IV[MAX_IV_LEN];
    /* The number of bytes of `IV` in use, at most MAX_IV_LEN: 16 for SM4 in CBC mode. */
    ULONG IVLen;
    ULONG PaddingType;
    ULONG FeedBitLen;
} BLOCKCIPHERPARAM, *PBLOCKCIPHERPARAM;

/* An encryption key pair wrapped for import: the private key encrypted with
 * a symmetric key, which is itself SM2-encrypted (ECCCipherBlob). */
typedef struct SKF_ENVELOPEDKEYBLOB {
    /* Everything from here to the public key has a fixed size, so those fields can be filled in
       before the length of the wrapped key is known. */
    ULONG Version;
    ULONG ulSymmAlgID;
    ULONG ulBits;
    /* Always 64 bytes, whatever the key size; `ulBits` gives the size of the key itself. */
    BYTE cbEncryptedPriKey[64];
    ECCPUBLICKEYBLOB PubKey;
    /* Must remain the last member, because its ciphertext continues past the end of the struct.
       With a 16-byte SM4 key wrapped inside, the whole record takes 372 + 16 = 388 bytes. */
    ECCCIPHERBLOB ECCCipherBlob;
} ENVELOPEDKEYBLOB, *PENVELOPEDKEYBLOB;

/* Describes one file of an application, as returned by `SKF_GetFileInfo`. The rights take the
   SECURE_ values, the same as when the file is created. */
typedef struct Struct_FILEATTRIBUTE {
    CHAR FileName[MAX_FILE_NAME_SIZE];
    ULONG FileSize;
    ULONG ReadRights;
    ULONG WriteRights;
} FILEATTRIBUTE, *PFILEATTRIBUTE;

#pragma pack(pop)

/* Result codes */
#define SAR_OK 0x00000000
/* Errors from here on are numbered upwards from 0x0A000001. ULONG is unsigned, so a check for a
   negative result never succeeds; compare with SAR_OK instead. */
#define SAR_FAIL 0x0A000001
#define SAR_UNKNOWNERR 0x0A000002
#define SAR_NOTSUPPORTYETERR 0x0A000003
#define SAR_FILEERR 0x0A000004
#define SAR_INVALIDHANDLEERR 0x0A000005
#define SAR_INVALIDPARAMERR 0x0A000006
#define SAR_READFILEERR 0x0A000007
#define SAR_WRITEFILEERR 0x0A000008
#define SAR_NAMELENERR 0x0A000009
#define SAR_KEYUSAGEERR 0x0A00000A
#define SAR_MODULUSLENERR 0x0A00000B
#define SAR_NOTINITIALIZEERR 0x0A00000C
#define SAR_OBJERR 0x0A00000D
#define SAR_MEMORYERR 0x0A00000E
#define SAR_TIMEOUTERR 0x0A00000F
#define SAR_INDATALENERR 0x0A000010
#define SAR_INDATAERR 0x0A000011
#define SAR_GENRANDERR 0x0A000012
#define SAR_HASHOBJERR 0x0A000013
#define SAR_HASHERR 0x0A000014
#define SAR_GENRSAKEYERR 0x0A000015
#define SAR_RSAMODULUSLENERR 0x0A000016
#define SAR_CSPIMPRTPUBKEYERR 0x0A000017
#define SAR_RSAENCERR 0x0A000018
#define SAR_RSADECERR 0x0A000019
#define SAR_HASHNOTEQUALERR 0x0A00001A
#define SAR_KEYNOTFOUNTERR 0x0A00001B
#define SAR_CERTNOTFOUNTERR 0x0A00001C
#define SAR_NOTEXPORTERR 0x0A00001D
#define SAR_DECRYPTPADERR 0x0A00001E
#define SAR_MACLENERR 0x0A00001F
/* Belongs to the calls that take an output buffer with a pointer to its length. That length must
   be set to the buffer's capacity before each call, not left over from the one before. */
#define SAR_BUFFER_TOO_SMALL 0x0A000020
#define SAR_KEYINFOTYPEERR 0x0A000021
#define SAR_NOT_EVENTERR 0x0A000022
#define SAR_DEVICE_REMOVED 0x0A000023
#define SAR_PIN_INCORRECT 0x0A000024
/* A code separate from an incorrect PIN, so a caller can stop asking when further attempts are
   pointless. `SKF_VerifyPIN` also reports the retries left through its last parameter. */
#define SAR_PIN_LOCKED 0x0A000025
#define SAR_PIN_INVALID 0x0A000026
#define SAR_PIN_LEN_RANGE 0x0A000027
#define SAR_USER_ALREADY_LOGGED_IN 0x0A000028
#define SAR_USER_PIN_NOT_INITIALIZED 0x0A000029
#define SAR_USER_TYPE_INVALID 0x0A00002A
#define SAR_APPLICATION_NAME_INVALID 0x0A00002B
#define SAR_APPLICATION_EXISTS 0x0A00002C
#define SAR_USER_NOT_LOGGED_IN 0x0A00002D
#define SAR_APPLICATION_NOT_EXISTS 0x0A00002E
/* Code that accepts an existing file has to compare with this and with SKF_SW_FILE_EXISTS below,
   whose value 0x6A92 lies outside the 0x0A000000 range. */
#define SAR_FILE_ALREADY_EXIST 0x0A00002F
#define SAR_NO_ROOM 0x0A000030
#define SAR_FILE_NOT_EXIST 0x0A000031
#define SAR_REACH_MAX_CONTAINER_COUNT 0x0A000032

/* Some devices answer "file exists" with this ISO 7816 status word. */
#define SKF_SW_FILE_EXISTS 0x00006A92

/*
 * The functions camsec binds, in the order it binds them. SKF_DigestUpdateKey
 * is not in GM/T 0016: it appends the value of a session key to a running
 * digest.
 */
#define SKF_FUNCTIONS(X)                                                                     \
    X(EnumDev, (BOOL bPresent, LPSTR szNameList, ULONG *pulSize))                            \
    X(ConnectDev, (LPSTR szName, DEVHANDLE *phDev))                                          \
    X(DisConnectDev, (DEVHANDLE hDev))                                                       \
    X(EnumApplication, (DEVHANDLE hDev, LPSTR szAppName, ULONG *pulSize))                    \
    X(OpenApplication, (DEVHANDLE hDev, LPSTR szAppName, HAPPLICATION *phApplication))       \
    X(CloseApplication, (HAPPLICATION hApplication))                                         \
    X(EnumContainer, (HAPPLICATION hApplication, LPSTR szContainerName, ULONG *pulSize))     \
    X(OpenContainer, (HAPPLICATION hApplication, LPSTR szContainerName,                      \
                      HCONTAINER *phContainer))                                              \
    X(CloseContainer, (HCONTAINER hContainer))                                               \
    X(CloseHandle, (HANDLE hHandle))                                                         \
    X(GenRandom, (DEVHANDLE hDev, BYTE *pbRandom, ULONG ulRandomLen))                        \
    X(ECCSignData, (HCONTAINER hContainer, BYTE *pbData, ULONG ulDataLen,                    \
                    PECCSIGNATUREBLOB pSignature))                                           \
    X(ECCVerify, (DEVHANDLE hDev, ECCPUBLICKEYBLOB *pECCPubKeyBlob, BYTE *pbData,            \
                  ULONG ulDataLen, PECCSIGNATUREBLOB pSignature))                            \
    X(DigestInit, (DEVHANDLE hDev, ULONG ulAlgID, ECCPUBLICKEYBLOB *pPubKey,                 \
                   unsigned char *pucID, ULONG ulIDLen, HANDLE *phHash))                     \
    X(Digest, (HANDLE hHash, BYTE *pbData, ULONG ulDataLen, BYTE *pbHashData,                \
               ULONG *pulHashLen))                                                           \
    X(DigestUpdate, (HANDLE hHash, BYTE *pbData, ULONG ulDataLen))                           \
    X(DigestUpdateKey, (HANDLE hHash, HANDLE hKey))                                          \
    X(DigestFinal, (HANDLE hHash, BYTE *pHashData, ULONG *pulHashLen))                       \
    X(ExportCertificate, (HCONTAINER hContainer, BOOL bSignFlag, BYTE *pbCert,               \
                          ULONG *pulCertLen))                                                \
    X(ExportPublicKey, (HCONTAINER hContainer, BOOL bSignFlag, BYTE *pbBlob,                 \
                        ULONG *pulBlobLen))                                                  \
    X(VerifyPIN, (HAPPLICATION hApplication, ULONG ulPINType, LPSTR szPIN,                   \
                  ULONG *pulRetryCount))                                                     \
    X(GetFileInfo, (HAPPLICATION hApplication, LPSTR szFileName, FILEATTRIBUTE *pFileInfo))  \
    X(ReadFile, (HAPPLICATION hApplication, LPSTR szFileName, ULONG ulOffset, ULONG ulSize,  \
                 BYTE *pbOutData, ULONG *pulOutLen))                                         \
    X(CreateFile, (HAPPLICATION hApplication, LPSTR szFileName, ULONG ulFileSize,            \
                   ULONG ulReadRights, ULONG ulWriteRights))                                 \
    X(WriteFile, (HAPPLICATION hApplication, LPSTR szFileName, ULONG ulOffset, BYTE *pbData, \
                  ULONG ulSize))                                                             \
    X(EnumFiles, (HAPPLICATION hApplication, LPSTR szFileList, ULONG *pulSize))              \
    X(DeleteFile, (HAPPLICATION hApplication, LPSTR szFileName))                             \
    X(CreateApplication, (DEVHANDLE hDev, LPSTR szAppName, LPSTR szAdminPin,                 \
                          DWORD dwAdminPinRetryCount, LPSTR szUserPin,                       \
                          DWORD dwUserPinRetryCount, DWORD dwCreateFileRights,               \
                          HAPPLICATION *phApplication))                                      \
    X(CreateContainer, (HAPPLICATION hApplication, LPSTR szContainerName,                    \
                        HCONTAINER *phContainer))                                            \
    X(GenECCKeyPair, (HCONTAINER hContainer, ULONG ulAlgId, ECCPUBLICKEYBLOB *pBlob))        \
    X(DevAuth, (DEVHANDLE hDev, BYTE *pbAuthData, ULONG ulLen))                              \
    X(ImportCertificate, (HCONTAINER hContainer, BOOL bSignFlag, BYTE *pbCert,               \
                          ULONG ulCertLen))                                                  \
    X(ImportECCKeyPair, (HCONTAINER hContainer, PENVELOPEDKEYBLOB pEnvelopedKeyBlob))        \
    X(ECCExportSessionKey, (HCONTAINER hContainer, ULONG ulAlgId, ECCPUBLICKEYBLOB *pPubKey, \
                            PECCCIPHERBLOB pData, HANDLE *phSessionKey))                     \
    X(ImportSessionKey, (HCONTAINER hContainer, ULONG ulAlgId, BYTE *pbWrapedData,           \
                         ULONG ulWrapedLen, HANDLE *phKey))                                  \
    X(SetSymmKey, (DEVHANDLE hDev, BYTE *pbKey, ULONG ulAlgID, HANDLE *phKey))               \
    X(EncryptInit, (HANDLE hKey, BLOCKCIPHERPARAM EncryptParam))                             \
    X(Encrypt, (HANDLE hKey, BYTE *pbData, ULONG ulDataLen, BYTE *pbEncryptedData,           \
                ULONG *pulEncryptedLen))                                                     \
    X(EncryptUpdate, (HANDLE hKey, BYTE *pbData, ULONG ulDataLen, BYTE *pbEncryptedData,     \
                      ULONG *pulEncryptedLen))                                               \
    X(EncryptFinal, (HANDLE hKey, BYTE *pbEncryptedData, ULONG *pulEncryptedDataLen))        \
    X(DecryptInit, (HANDLE hKey, BLOCKCIPHERPARAM DecryptParam))                             \
    X(Decrypt, (HANDLE hKey, BYTE *pbEncryptedData, ULONG ulEncryptedLen, BYTE *pbData,      \
                ULONG *pulDataLen))                                                          \
    X(DecryptUpdate, (HANDLE hKey, BYTE *pbEncryptedData, ULONG ulEncryptedLen,              \
                      BYTE *pbData, ULONG *pulDataLen))                                      \
    X(DecryptFinal, (HANDLE hKey, BYTE *pbDecryptedData, ULONG *pulDecryptedDataLen))        \
    X(ExtECCEncrypt, (DEVHANDLE hDev, ECCPUBLICKEYBLOB *pECCPubKeyBlob, BYTE *pbPlainText,   \
                      ULONG ulPlainTextLen, PECCCIPHERBLOB pCipherText))                     \
    X(ExtECCDecrypt, (DEVHANDLE hDev, ECCPRIVATEKEYBLOB *pECCPriKeyBlob,                     \
                      PECCCIPHERBLOB pCipherText, BYTE *pbPlainText, ULONG *pulPlainTextLen))

/* Prototypes SKF_<name> and pointer types PFN_SKF_<name>. */
#define SKF_DECLARE_PROTOTYPE(name, args) ULONG SKF_##name args;
/* Each list entry carries its parameters in their own parentheses, so the commas inside do not
   split the macro argument. The entry for CloseHandle becomes a typedef PFN_SKF_CloseHandle for a
   pointer to a function that takes a HANDLE and returns ULONG. */
#define SKF_DECLARE_POINTER_TYPE(name, args) typedef ULONG(*PFN_SKF_##name) args;
/* Both macros supply their own semicolon, so these lines have none. The list stays defined after
   the header, so other code can expand it with a macro of its own, for instance to declare one
   pointer per function. A new entry thus reaches all such places at once. */
SKF_FUNCTIONS(SKF_DECLARE_PROTOTYPE)
SKF_FUNCTIONS(SKF_DECLARE_POINTER_TYPE)

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
/* 4 + 64 + 64 bytes. The checks cost nothing at run time and fail in the translation unit that
   includes the header under a different layout. */
static_assert(sizeof(ECCPUBLICKEYBLOB) == 132, "ECCPUBLICKEYBLOB");
static_assert(sizeof(ECCPRIVATEKEYBLOB) == 68, "ECCPRIVATEKEYBLOB");
static_assert(sizeof(ECCSIGNATUREBLOB) == 128, "ECCSIGNATUREBLOB");
/* 64 + 64 + 32 + 4 + 1 bytes. Packing matters here: with normal alignment three bytes of padding
   would follow the tail and make it 168, and the 164 + n rule for allocation would no longer
   follow from `sizeof`. */
static_assert(sizeof(ECCCIPHERBLOB) == 165, "ECCCIPHERBLOB");
/* 12 + 64 + 132 + 165 bytes, so a change to the public key or ciphertext record shows up here as
   well. */
static_assert(sizeof(ENVELOPEDKEYBLOB) == 373, "ENVELOPEDKEYBLOB");
static_assert(sizeof(FILEATTRIBUTE) == 44, "FILEATTRIBUTE");
static_assert(sizeof(BLOCKCIPHERPARAM) == 44, "BLOCKCIPHERPARAM");
#else
/* C before C23 has no `static_assert` keyword, so the same checks are spelled with the C11 one.
   Both lists need the same change when a record changes. */
_Static_assert(sizeof(ECCPUBLICKEYBLOB) == 132, "ECCPUBLICKEYBLOB");
_Static_assert(sizeof(ECCPRIVATEKEYBLOB) == 68, "ECCPRIVATEKEYBLOB");
_Static_assert(sizeof(ECCSIGNATUREBLOB) == 128, "ECCSIGNATUREBLOB");
_Static_assert(sizeof(ECCCIPHERBLOB) == 165, "ECCCIPHERBLOB");
_Static_assert(sizeof(ENVELOPEDKEYBLOB) == 373, "ENVELOPEDKEYBLOB");
_Static_assert(sizeof(FILEATTRIBUTE) == 44, "FILEATTRIBUTE");
_Static_assert(sizeof(BLOCKCIPHERPARAM) == 44, "BLOCKCIPHERPARAM");
#endif

#endif

/*
 * Private to the VM encryptor: the disk re-encryption context and the steps
 * the public operations share.
 */
#ifndef QARSEN_VMENCRYPTOR_VMENCRYPTORINT_H
#define QARSEN_VMENCRYPTOR_VMENCRYPTORINT_H

#include <stdint.h>

#include "disklib/diskLib.h"
#include "misc/hashTable.h"
#include "vmencryptor/vmencryptor.h"

/* One virtual hard disk named by the configurations. */
typedef struct VMEncryptorDisk {
   Bool inConfig;
   Bool inSavedConfig;
   char name[64];                   /* "ide%d:%d" or "scsi%d:%d" */
   char *mode;                      /* default "persistent" */
   char *redo;                      /* absolute, or NULL */
   char *fileName;                  /* absolute; the table's key */
   char *deviceType;
   KeySafeUserRing *ring;           /* current data key, NULL when none */
   Bool isHardDisk;
   Bool undoable;
   KeySafeUserRing *newRing;        /* holds newKey */
   CryptoKey *newKey;               /* NULL: the disk ends up without a key */
   Bool rekey;                      /* descriptor sealed for newRing */
   DiskLibReencryptState *reencrypt;       /* pending copy of the disk */
   DiskLibReencryptState *redoReencrypt;   /* pending copy of its redo log */
} VMEncryptorDisk;

typedef struct VMEncryptorRekey {
   HashTable *disks;                /* by fileName, 32 buckets */
   VMEncryptorDisk **array;         /* the table's records, in its order */
   uint32_t count;
   VMEncryptorProgressFn progressFn;
   void *progressData;
} VMEncryptorRekey;

/* The configurations an operation works on; saved is NULL without a ".sav". */
typedef struct VMEncryptorConfigs {
   struct Dictionary *dict;
   const char *path;
   struct Dictionary *saved;
   char *savedPath;
} VMEncryptorConfigs;

/* A DiskLibProgressFunc over a VMEncryptorRekey: percent = done * 100 / total. */
Bool VMEncryptorProgress(void *rekey, uint64_t done, uint64_t total);

/*
 * Copies every hard disk under its new key (encrypt) or into the clear,
 * making new keys when encrypt or rekey.  On failure nothing is left
 * pending and *ctx is NULL.
 */
VMEncryptorError VMEncryptorRekeyDisksStart(Bool encrypt, Bool rekey, VMEncryptorConfigs *cfg,
                                            VMEncryptorProgressFn progressFn,
                                            void *progressData, VMEncryptorRekey **ctx);
/* Commits the disks one by one, writing the configurations after each; frees ctx. */
VMEncryptorError VMEncryptorRekeyDisksCommit(VMEncryptorRekey *ctx, VMEncryptorConfigs *cfg);
/* Abandons whatever is still pending and frees ctx (NULL allowed). */
void VMEncryptorRekeyRelease(VMEncryptorRekey *ctx);

/* Re-encrypts the ancillary files under a new key (rekey) or into the clear. */
VMEncryptorError VMEncryptorRekeyAncillaryFiles(Bool rekey, VMEncryptorConfigs *cfg);

/*
 * Replaces the password locators of the configuration and of the saved one
 * by one for password; without any, VMENCRYPTOR_NO_PASSWORD when
 * requireExisting, else the password is added.
 */
VMEncryptorError VMEncryptorChangePasswordInt(const char *path, struct KeyLocatorState *state,
                                              KeySafeUserRing *userRing, const char *password,
                                              Bool requireExisting);

/* Writes the configuration and the saved one (VMENCRYPTOR_DICT_ERROR). */
VMEncryptorError VMEncryptorWriteConfigs(VMEncryptorConfigs *cfg);

#endif

/*
 * Internals of the connect library shared between its files: the daemon
 * protocol, the transport, the local daemon and the parameter reset.
 */
#ifndef QARSEN_CONNECT_CNXINT_H
#define QARSEN_CONNECT_CNXINT_H

#include <stddef.h>

#include "connect/cnx.h"

#define CNX_LINE_SIZE 1024
#define CNX_MAX_COMMAND 1015
#define CNX_PROXY_LINE_SIZE 4096
#define CNX_HANDOVER_MAX 1024
#define CNX_PATH_SIZE 4096
/* A daemon reply or proxy header block longer than this is not one a peer sends in earnest. */
#define CNX_MAX_REPLY_BYTES (64 * 1024)

/* Records. */
void CnxResetConnectParams(VMConnectParams vmparams);
void CnxSetPipeConnectionParams(VMConnectParams vmparams, const char *socketname,
                                const char *username, const char *password);

/* Protocol (client side). */
Bool CnxAuthdProtoWriteCommand(VMConnection cnx, const char *fmt, ...) PRINTF_DECL(2, 3);
int CnxAuthdProtoReadResponse(VMConnection cnx, char *buf, int cnt);
Bool CnxAuthdCheckAuthdVersion(VMConnection cnx, const char *string);
Bool CnxAuthdSecureCapable(const char *verString);
Bool CnxAuthdServerdSOAPCapable(const char *verString);
MKSDisplayProtocol CnxAuthdGetMKSDisplayProtocol(const char *message);
Bool CnxAuthdProtoAuthenticate(VMConnectParams params, VMConnection cnx);
Bool CnxAuthdProtoConnect(VMConnectParams params, VMConnection cnx);
Bool CnxAuthdProtoParseTicket(VMConnectParams params, VMConnection cnx, const char *response);
Bool CnxAuthdProtoStartProcess(VMConnectParams params, Bool waitForCompletion, VMConnection cnx);
Bool CnxAuthdProtoStartComplete(VMConnection cnx, VMConnection other);
void CnxAuthdProtoClipString(char *string);
Bool CnxAuthdProtoPrefixMatch(const char *x, const char *y);
/* TRUE when s holds no CR or LF and is at most max bytes long. */
Bool CnxIsSafeValue(const char *s, size_t max);

/* Transport. */
void CnxAuthdConnectionDone(VMConnection cnx, Bool error);
Bool CnxAuthdCloseConnection(VMConnection cnx, int err, const char *str);
/* CNX_ERR_TIMEOUT for a server that did not answer within ms, naming it (NULL: the local daemon). */
void CnxSetNoAnswer(VMConnection cnx, const char *hostname, int port, int ms);
Bool CnxOpenTCPSocket(VMConnection cnx, const char *hostname, int portnum);
Bool CnxAllocSSLSocket(VMConnection cnx);
Bool CnxAuthdConnectTCP(VMConnectParams params, VMConnection cnx);
Bool CnxAuthdConnectProxy(VMConnectParams params, VMConnection cnx);
Bool CnxAuthUseProxy(VMConnectParams params);
Bool CnxAuthdConnect(VMConnectParams params, VMConnection cnx);
Bool CnxAuthdReadStringCRLF(VMConnection cnx, char *buf, int cnt);
Bool CnxAuthdWriteStringCRLF(VMConnection cnx, char *buf, int buflen);
int CnxAuthdParseHTTPStatusLine(const char *buf, char **version, int *code, char **reason,
                                char **errmsg);
char *CnxAuthEnumStrings(const char *start, char delim, const char **end);

/* Local daemon and Unix sockets. */
Bool CnxFindQsnAuthd(char *buffer, size_t len);
Bool CnxForkAuthd(VMConnection cnx, const char *path, const char *first_arg, ...);
Bool CnxAuthdConnectUnix(VMConnectParams params, VMConnection cnx);
Bool CnxConnectServerdUnix(VMConnectParams params, VMConnection cnx);
int CnxUnixConnectSocket(const char *cfg, const char *name, int family);
int CnxUnixConnectReadPid(const char *cfg, const char *name, int timeoutSec, int family);
/* Forgets the cached daemon path (tests). */
void CnxResetAuthdPathCache(void);

/* dir, '/', prefix and path percent-encoded into out; FALSE when that does not fit. */
Bool CnxEncodedPath(const char *dir, const char *prefix, const char *path, char *out,
                    size_t size);

/* Listening side. */
Bool CnxGetSocketDir(Bool parent, uid_t uid, const char *name, char *out, size_t size);
Bool CnxCreateUserProtectedDir(uid_t uid, gid_t gid, const char *directory);

#endif

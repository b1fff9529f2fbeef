/*
 * The client's half of the authentication daemon's line protocol: commands,
 * multi-line replies, the greeting and its capability tokens, the login,
 * the service selection, reconnect tickets, the start of a VM process, and
 * the XPAS password munging (an obfuscation shared with the daemon, not a
 * protection: TLS is what protects the password).
 */
#include <ctype.h>
#include <errno.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "connect/cnxInt.h"
#include "misc/panic.h"
#include "misc/util.h"
#include "string/str.h"
#include "user/log.h"

#define GREETING_PREFIX "220 Qarsen Authentication Daemon Version "
#define CLIENT_MAJOR 1u
#define CLIENT_MINOR 10u

Bool
CnxIsSafeValue(const char *s, size_t max)
{
   if (s == NULL) {
      return TRUE;
   }
   size_t n = strlen(s);
   return n <= max && strpbrk(s, "\r\n") == NULL;
}

Bool
CnxAuthdProtoPrefixMatch(const char *x, const char *y)
{
   return strncmp(x, y, strlen(y)) == 0;
}

Bool
CnxAuthdProtoWriteCommand(VMConnection cnx, const char *fmt, ...)
{
   if (cnx->fd < 0 && cnx->connectionfd < 0) {
      CnxSetError(cnx, CNX_ERR_NOT_CONNECTED, NULL);
      return FALSE;
   }
   char buf[CNX_LINE_SIZE];
   va_list ap;
   va_start(ap, fmt);
   int n = vsnprintf(buf, CNX_MAX_COMMAND + 1, fmt, ap);
   va_end(ap);
   /*
    * A value with a line end would inject a second command, and a cut one
    * would send something else than asked: refuse both.
    */
   if (n < 0 || n > CNX_MAX_COMMAND) {
      CnxAuthdCloseConnection(cnx, CNX_ERR_INVALID_ARGS, "Command too long for qarsen-authd");
      return FALSE;
   }
   if (strpbrk(buf, "\r\n") != NULL) {
      CnxAuthdCloseConnection(cnx, CNX_ERR_INVALID_ARGS, "Line end in a value sent to qarsen-authd");
      return FALSE;
   }
   Bool ok = CnxAuthdWriteStringCRLF(cnx, buf, sizeof buf);
   explicit_bzero(buf, sizeof buf);   /* may have held a password */
   return ok;
}

int
CnxAuthdProtoReadResponse(VMConnection cnx, char *buf, int cnt)
{
   ASSERT(buf != NULL && cnt >= 0);
   if (cnx->fd < 0 && cnx->connectionfd < 0) {
      CnxSetError(cnx, CNX_ERR_NOT_CONNECTED, NULL);
      return 0;
   }
   if (cnt > 0) {
      buf[0] = '\0';
   }
   int code = -1;
   Bool discarding = FALSE;
   Bool more = TRUE;
   size_t used = 0;
   size_t total = 0;
   char line[CNX_LINE_SIZE];

   while (more) {
      if (!CnxAuthdReadStringCRLF(cnx, line, sizeof line)) {
         return 0;
      }
      size_t len = strlen(line);
      /* Continuation lines without end would keep this loop reading for ever. */
      total += len;
      if (total > CNX_MAX_REPLY_BYTES) {
         CnxAuthdCloseConnection(cnx, CNX_ERR_PROTOCOL, "Reply from qarsen-authd is too long");
         return 0;
      }
      if (len < 4) {
         char msg[CNX_LINE_SIZE + 64];
         snprintf(msg, sizeof msg, "Badly formed response from qarsen-authd: '%s'", line);
         CnxAuthdCloseConnection(cnx, CNX_ERR_PROTOCOL, msg);
         return 0;
      }
      if (code != -1 && strncmp(line, "    ", 4) == 0) {
         more = TRUE;
      } else {
         int n = 0;
         Bool ok = isdigit((unsigned char)line[0]) && isdigit((unsigned char)line[1]) &&
                   isdigit((unsigned char)line[2]) && (line[3] == ' ' || line[3] == '-');
         if (ok) {
            n = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
            ok = n >= 100 && n <= 999;
         }
         if (!ok) {
            char msg[CNX_LINE_SIZE + 64];
            snprintf(msg, sizeof msg, "Badly formed response from qarsen-authd: '%s'", line);
            CnxAuthdCloseConnection(cnx, CNX_ERR_PROTOCOL, msg);
            return 0;
         }
         if (code == -1) {
            code = n;
         } else if (n != code) {
            char msg[256];
            snprintf(msg, sizeof msg,
                     "Error code mismatch in multi-line qarsen-authd response. "
                     "First line error code %d, next line %d.", code, n);
            CnxAuthdCloseConnection(cnx, CNX_ERR_PROTOCOL, msg);
            return 0;
         }
         more = line[3] == '-';
      }
      if (!discarding) {
         size_t need = len + (more ? 1 : 0) + 1;
         if (cnt > 0 && used + need <= (size_t)cnt) {
            memcpy(buf + used, line, len);
            used += len;
            if (more) {
               buf[used++] = '\n';
            }
            buf[used] = '\0';
         } else {
            Log("Buffer full, discarding the rest of the data\n");
            discarding = TRUE;
         }
      } else {
         Log("discarded a reply line of %u bytes\n", (unsigned)len);
      }
   }
   return code;
}

Bool
CnxAuthdCheckAuthdVersion(VMConnection cnx, const char *string)
{
   unsigned major = 0, minor = 0;
   const char *v = strstr(string, "Version ");
   const char *after = "";
   Bool readOk = TRUE;
   if (v != NULL) {
      after = v + strlen("Version ");
      readOk = sscanf(after, "%u.%u", &major, &minor) == 2;
   }
   if (readOk && CnxAuthdProtoPrefixMatch(string, GREETING_PREFIX) &&
       major == CLIENT_MAJOR && minor <= CLIENT_MINOR) {
      CnxSetError(cnx, CNX_ERR_NONE, NULL);
      return TRUE;
   }
   CnxSetError(cnx, CNX_ERR_VERSION,
               "qarsen-authd version (%s) does not match that of client (%u.%u)", after,
               CLIENT_MAJOR, CLIENT_MINOR);
   return FALSE;
}

Bool
CnxAuthdSecureCapable(const char *verString)
{
   return strstr(verString, "SSL") != NULL;
}

Bool
CnxAuthdServerdSOAPCapable(const char *verString)
{
   return strstr(verString, "ServerDaemonProtocol:SOAP") != NULL;
}

MKSDisplayProtocol
CnxAuthdGetMKSDisplayProtocol(const char *message)
{
   return CnxUtil_StringToMKSDisplayProtocol(message);
}

MKSDisplayProtocol
CnxUtil_StringToMKSDisplayProtocol(const char *buf)
{
   const char *p = strstr(buf, "MKSDisplayProtocol:");
   if (p == NULL) {
      return MKS_DISPLAY_IPC;
   }
   MKSDisplayProtocol r = 0;
   if (strstr(p, "IPC") != NULL) {
      r |= MKS_DISPLAY_IPC;
   }
   if (strstr(p, "VNC") != NULL) {
      r |= MKS_DISPLAY_VNC;
   }
   return r != 0 ? r : MKS_DISPLAY_IPC;
}

void
CnxUtil_MKSDisplayProtocolToString(MKSDisplayProtocol cap, char *buf, size_t maxsize)
{
   buf[0] = '\0';
   Str_Strcat(buf, "MKSDisplayProtocol:", maxsize);
   if (cap & MKS_DISPLAY_IPC) {
      Str_Strcat(buf, "IPC ", maxsize);
   }
   if (cap & MKS_DISPLAY_VNC) {
      Str_Strcat(buf, "VNC ", maxsize);
   }
}

void
CnxAuthdProtoClipString(char *string)
{
   ASSERT(string != NULL);
   char *line = string;
   while (*line != '\0') {
      size_t len = strcspn(line, "\n");
      if (len >= 4) {
         memmove(line, line + 4, strlen(line + 4) + 1);
         len -= 4;
      }
      line += len;
      if (*line == '\n') {
         line++;
      }
   }
}

/* Key stream byte i: the key character with its top bit flipped. */
static unsigned char
CnxMungeByte(const char *key, size_t keyLen, size_t i)
{
   return (unsigned char)(((unsigned char)key[i % keyLen] - 128) & 0xff);
}

static const char b64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

char *
CnxUtil_MungePassword(const char *pass, const char *key)
{
   ASSERT(pass != NULL && key != NULL && *key != '\0');
   size_t len = strlen(pass);
   size_t keyLen = strlen(key);
   size_t n = (len + 2) / 3 * 3;
   unsigned char *bytes = (unsigned char *)calloc(n + 1, 1);
   char *out = (char *)malloc(n / 3 * 4 + 1);
   if (bytes == NULL || out == NULL) {
      free(bytes);
      free(out);
      return NULL;
   }
   memcpy(bytes, pass, len);
   for (size_t i = 0; i < n; i++) {
      bytes[i] ^= CnxMungeByte(key, keyLen, i);
   }
   size_t o = 0;
   for (size_t i = 0; i < n; i += 3) {
      uint32_t v = (uint32_t)bytes[i] << 16 | (uint32_t)bytes[i + 1] << 8 | bytes[i + 2];
      out[o++] = b64[(v >> 18) & 63];
      out[o++] = b64[(v >> 12) & 63];
      out[o++] = b64[(v >> 6) & 63];
      out[o++] = b64[v & 63];
   }
   out[o] = '\0';
   Util_ZeroFree(bytes, n + 1);
   return out;
}

char *
CnxUtil_UnmungePassword(const char *passEncoded, const char *key)
{
   ASSERT(passEncoded != NULL && key != NULL && *key != '\0');
   size_t len = strlen(passEncoded);
   size_t keyLen = strlen(key);
   if (len % 4 != 0) {
      return NULL;
   }
   for (size_t i = 0; i < len; i++) {
      if (strchr(b64, passEncoded[i]) == NULL || passEncoded[i] == '\0') {
         return NULL;
      }
   }
   size_t n = len / 4 * 3;
   unsigned char *bytes = (unsigned char *)calloc(n + 1, 1);
   if (bytes == NULL) {
      return NULL;
   }
   for (size_t i = 0, o = 0; i < len; i += 4) {
      uint32_t v = 0;
      for (int k = 0; k < 4; k++) {
         v = v << 6 | (uint32_t)(strchr(b64, passEncoded[i + k]) - b64);
      }
      bytes[o++] = (unsigned char)(v >> 16);
      bytes[o++] = (unsigned char)(v >> 8);
      bytes[o++] = (unsigned char)v;
   }
   for (size_t i = 0; i < n; i++) {
      bytes[i] ^= CnxMungeByte(key, keyLen, i);
   }
   return (char *)bytes;
}

Bool
CnxAuthdProtoAuthenticate(VMConnectParams params, VMConnection cnx)
{
   switch (params->credentialsType) {
   case CRED_TYPE_SELF:
   case CRED_TYPE_NONE:
      return TRUE;
   case CRED_TYPE_USERPASSWORD:
      break;
   default:
      NOT_REACHED();
   }
   const char *user = params->credentials.userpass.username;
   ASSERT(user != NULL);
   const char *clear = params->credentials.userpass.password != NULL
                       ? params->credentials.userpass.password : "";
   if (!CnxIsSafeValue(user, 256) || !CnxIsSafeValue(clear, 256)) {
      CnxAuthdCloseConnection(cnx, CNX_ERR_INVALID_ARGS,
                              "User name or password holds a line end or is too long");
      return FALSE;
   }
   char *pass = NULL;
   if (params->credentials.userpass.munged) {
      pass = CnxUtil_MungePassword(clear, Cnx_GetMungeKey());
      if (pass == NULL) {
         params->credentials.userpass.munged = FALSE;
      }
   }
   if (pass == NULL) {
      pass = Util_SafeStrdup(clear);
   }

   char reply[CNX_LINE_SIZE];
   int code = 0;
   Bool ok = CnxAuthdProtoWriteCommand(cnx, "%s%s", "USER ", user) &&
             (code = CnxAuthdProtoReadResponse(cnx, reply, sizeof reply)) != 0;
   if (ok && code == 331) {
      ok = CnxAuthdProtoWriteCommand(cnx, "%s%s",
                                     params->credentials.userpass.munged ? "XPAS " : "PASS ",
                                     pass) &&
           (code = CnxAuthdProtoReadResponse(cnx, reply, sizeof reply)) != 0;
   }
   Util_ZeroFree(pass, strlen(pass));
   if (!ok) {
      return FALSE;
   }
   if (code == 530) {
      CnxAuthdCloseConnection(cnx, CNX_ERR_PERMISSION, "Login (username/password) incorrect");
      return FALSE;
   }
   if (code == 230) {
      return TRUE;
   }
   CnxAuthdCloseConnection(cnx, CNX_ERR_UNEXPECTED_REPLY, reply);
   return FALSE;
}

static Bool
CnxAuthdFail(VMConnection cnx, int err, const char *text)
{
   CnxAuthdCloseConnection(cnx, err, text);
   return FALSE;
}

static Bool
CnxAuthdFailClipped(VMConnection cnx, int err, char *reply)
{
   CnxAuthdProtoClipString(reply);
   return CnxAuthdFail(cnx, err, reply);
}

/* The refusals a VM's connect and start share. */
static Bool
CnxAuthdFailVMReply(VMConnection cnx, int code, char *reply)
{
   switch (code) {
   case 550:
      return CnxAuthdFailClipped(cnx, CNX_ERR_PERMISSION, reply);
   case 551:
      return CnxAuthdFailClipped(cnx, CNX_ERR_NO_SUCH_VM, reply);
   case 552:
      return CnxAuthdFail(cnx, CNX_ERR_VM_UNAVAILABLE,
                          "Check to see if it is running in a Local Console.");
   case 553:
      return CnxAuthdFail(cnx, CNX_ERR_NO_SUCH_VM, "Virtual machine config file does not exist.");
   default:
      return CnxAuthdFailClipped(cnx, CNX_ERR_UNEXPECTED_REPLY, reply);
   }
}

Bool
CnxAuthdProtoConnect(VMConnectParams params, VMConnection cnx)
{
   char reply[CNX_LINE_SIZE];
   int code;
   const char *sock = params->socketName != NULL ? params->socketName : "";

   if (!CnxIsSafeValue(sock, 512) || !CnxIsSafeValue(params->config, 900)) {
      return CnxAuthdFail(cnx, CNX_ERR_INVALID_ARGS,
                          "Service name or path holds a line end or is too long");
   }
   switch (params->connecteeType) {
   case CONNECTEE_TYPE_SERVERD:
      if (!CnxAuthdProtoWriteCommand(cnx, "%s%s", "GLOBAL ", sock) ||
          (code = CnxAuthdProtoReadResponse(cnx, reply, sizeof reply)) == 0) {
         return FALSE;
      }
      if (code == 200 && CnxAuthdProtoPrefixMatch(reply, "200 Connect ")) {
         return TRUE;
      }
      return CnxAuthdFail(cnx, code == 550 ? CNX_ERR_PERMISSION : CNX_ERR_UNEXPECTED_REPLY,
                          reply);
   case CONNECTEE_TYPE_RYX:
      ASSERT(params->config != NULL);
      if (!CnxAuthdProtoWriteCommand(cnx, "%s%s %s",
                                     params->autoStart ? "CONNECT " : "CONNECT_NOSTART ",
                                     params->config, sock) ||
          (code = CnxAuthdProtoReadResponse(cnx, reply, sizeof reply)) == 0) {
         return FALSE;
      }
      switch (code) {
      case 200:
         if (CnxAuthdProtoPrefixMatch(reply, "200 Connect ")) {
            return TRUE;
         }
         return CnxAuthdFail(cnx, CNX_ERR_UNEXPECTED_REPLY, reply);
      case 630:
         if (CnxAuthdProtoPrefixMatch(reply, "630 Ticket ")) {
            return CnxAuthdProtoParseTicket(params, cnx, reply);
         }
         return CnxAuthdFail(cnx, CNX_ERR_UNEXPECTED_REPLY, "Malformed ticket reply");
      case 513:
         return CnxAuthdFail(cnx, CNX_ERR_VERSION, "Error creating ticket.");
      default:
         return CnxAuthdFailVMReply(cnx, code, reply);
      }
   case CONNECTEE_TYPE_KROA:
      if (!CnxAuthdProtoWriteCommand(cnx, "%s%s", "CONNECT_KROA ", sock) ||
          (code = CnxAuthdProtoReadResponse(cnx, reply, sizeof reply)) == 0) {
         return FALSE;
      }
      if (code == 200 && CnxAuthdProtoPrefixMatch(reply, "200 Connect ")) {
         return TRUE;
      }
      return CnxAuthdFail(cnx, code == 550 ? CNX_ERR_PERMISSION
                               : code == 500 ? CNX_ERR_VERSION : CNX_ERR_UNEXPECTED_REPLY,
                          reply);
   case CONNECTEE_TYPE_PROXY:
      if (!CnxAuthdProtoWriteCommand(cnx, "%s%s", "PROXY ", sock) ||
          (code = CnxAuthdProtoReadResponse(cnx, reply, sizeof reply)) == 0) {
         return FALSE;
      }
      if (code == 200) {
         return TRUE;
      }
      return CnxAuthdFail(cnx, CNX_ERR_UNEXPECTED_REPLY, reply);
   default:
      NOT_REACHED();
   }
}

Bool
CnxAuthdProtoParseTicket(VMConnectParams params, VMConnection cnx, const char *response)
{
   (void)params;
   ASSERT(!cnx->hasTicket && cnx->ticket == NULL);
   const char *text = response + strlen("630 Ticket ");
   const char *c1 = strchr(text, ',');
   const char *c2 = c1 != NULL ? strchr(c1 + 1, ',') : NULL;
   long port = 0;
   Bool ok = c2 != NULL;
   if (ok) {
      errno = 0;
      char *end;
      port = strtol(c2 + 1, &end, 10);
      /* An overflow, or a port that no socket can have. */
      ok = errno != ERANGE && port != LONG_MAX && port != LONG_MIN && port > 0 &&
           port <= 65535 && c1 > text && c2 > c1 + 1;
   }
   if (!ok) {
      /* The reply carries the ticket: it stays out of the message. */
      CnxAuthdCloseConnection(cnx, CNX_ERR_UNEXPECTED_REPLY, "Malformed ticket reply");
      return FALSE;
   }
   CnxTicket *t = (CnxTicket *)Util_SafeCalloc(1, sizeof *t);
   t->ticket = (char *)Util_SafeMalloc(c1 - text + 1);
   memcpy(t->ticket, text, c1 - text);
   t->ticket[c1 - text] = '\0';
   t->hostname = (char *)Util_SafeMalloc(c2 - c1);
   memcpy(t->hostname, c1 + 1, c2 - c1 - 1);
   t->hostname[c2 - c1 - 1] = '\0';
   t->port = (int)port;
   cnx->ticket = t;
   cnx->hasTicket = TRUE;
   return TRUE;
}

Bool
CnxAuthdProtoStartProcess(VMConnectParams params, Bool waitForCompletion, VMConnection cnx)
{
   ASSERT(params->config != NULL);
   if (!CnxIsSafeValue(params->config, 900)) {
      return CnxAuthdFail(cnx, CNX_ERR_INVALID_ARGS, "Path holds a line end or is too long");
   }
   if (!CnxAuthdProtoWriteCommand(cnx, "%s%s", params->useDebug ? "STARTDEBUG " : "START ",
                                  params->config)) {
      return FALSE;
   }
   if (waitForCompletion) {
      return CnxAuthdProtoStartComplete(cnx, NULL);
   }
   return TRUE;
}

Bool
CnxAuthdProtoStartComplete(VMConnection cnx, VMConnection other)
{
   (void)other;
   char reply[CNX_LINE_SIZE];
   int code = CnxAuthdProtoReadResponse(cnx, reply, sizeof reply);
   if (code == 0) {
      return FALSE;
   }
   if (code == 200) {
      if (CnxAuthdProtoPrefixMatch(reply, "200 Start ")) {
         return TRUE;
      }
      return CnxAuthdFail(cnx, CNX_ERR_UNEXPECTED_REPLY, reply);
   }
   return CnxAuthdFailVMReply(cnx, code, reply);
}

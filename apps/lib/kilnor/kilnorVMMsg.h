/*
 * Questions of a running VM.  The VM process posts them under "msg/event/#/"
 * and the screen process under "mks/msg/event/#/" of the VM's Tarn path; a
 * VM handle offers each new one to its event-3 callbacks as a message
 * property list (the ids below), answers it with the callback's choice, or
 * with its default choice when nobody listens, and keeps the rest open for
 * Kilnor_GetVMMessages and Kilnor_AnswerVMMessage.
 */
#ifndef QARSEN_KILNOR_KILNORVMMSG_H
#define QARSEN_KILNOR_KILNORVMMSG_H

#include "kilnor/kilnor.h"

/* Values of a message property list. */
enum {
   KILNOR_PROPERTY_MSG_TEXT = 64000,            /* string */
   KILNOR_PROPERTY_MSG_TYPE = 64001,            /* string */
   KILNOR_PROPERTY_MSG_CHOICE_TYPE = 64002,     /* string */
   KILNOR_PROPERTY_MSG_DEFAULT_CHOICE = 64003,  /* int */
   KILNOR_PROPERTY_MSG_PROMPT = 64004,          /* int */
   KILNOR_PROPERTY_MSG_ANSWER = 64005,          /* int; an event-3 callback sets it */
   KILNOR_PROPERTY_MSG_ANSWERED = 64006,        /* bool; ... and this to TRUE */
   KILNOR_PROPERTY_MSG_ID = 64007,              /* string */
   KILNOR_PROPERTY_MSG_CHOICES = 64008,         /* string: "number\nlabel\n" pairs */
   KILNOR_PROPERTY_MSG_KEY = 64009,             /* string: the question's key */
};

/* The question was answered before (by the VM side or another client). */
#define KILNOR_ERROR_MESSAGE_ALREADY_ANSWERED 4004

/*
 * The number of open questions in *outCount (required); with outLists, a
 * new array (free()) of count new message property lists, newest first.
 */
KilnorError Kilnor_GetVMMessages(KilnorHandle vm, KilnorHandle **outLists, int *outCount);
/* 0, 3 (no such VM or key), 4 (Tarn failure) or 4004. */
KilnorError Kilnor_AnswerVMMessage(KilnorHandle vm, const char *key, int choice);

/* Registers the property table of message values; idempotent. */
void KilnorVMMsg_Setup(void);

#endif

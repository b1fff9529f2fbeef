/*
 * Intrusive circular doubly linked lists.  The links live inside the
 * caller's records and no operation allocates.  A list is a circle: an empty
 * head, or an element on no list, points to itself both ways.  Nothing here
 * locks; one thread uses a list at a time.
 */
#ifndef QARSEN_MISC_DBLLNKLST_H
#define QARSEN_MISC_DBLLNKLST_H

#include <stddef.h>

#include "misc/basicTypes.h"

typedef struct DblLnkLst_Links {
   struct DblLnkLst_Links *prev;
   struct DblLnkLst_Links *next;
} DblLnkLst_Links;

/* The record of type `type` whose member `field` is at `addr`. */
#define DblLnkLst_Container(addr, type, field) \
   ((type *)((char *)(addr) - offsetof(type, field)))

/* Walks the elements after head; the loop body may not unlink `cur`. */
#define DblLnkLst_ForEach(cur, head) \
   for ((cur) = (head)->next; (cur) != (head); (cur) = (cur)->next)

/* Same, but `cur` may be unlinked inside the body. */
#define DblLnkLst_ForEachSafe(cur, nxt, head) \
   for ((cur) = (head)->next, (nxt) = (cur)->next; (cur) != (head); \
        (cur) = (nxt), (nxt) = (cur)->next)

void DblLnkLst_Init(DblLnkLst_Links *l);

/* Joins the circles of l1 and l2: the circle starting at l2 ends up before l1. */
void DblLnkLst_Link(DblLnkLst_Links *l1, DblLnkLst_Links *l2);

/* Inverse of Link: splits into [l1, l2) and [l2, l1's old predecessor]. */
void DblLnkLst_Unlink(DblLnkLst_Links *l1, DblLnkLst_Links *l2);

/* Takes l out of its circle; l is left a circle of its own. */
void DblLnkLst_Unlink1(DblLnkLst_Links *l);

/* Inserts l (or the whole circle of l) right after head. */
void DblLnkLst_LinkFirst(DblLnkLst_Links *head, DblLnkLst_Links *l);

/* Inserts l (or the whole circle of l) right before head, at the tail. */
void DblLnkLst_LinkLast(DblLnkLst_Links *head, DblLnkLst_Links *l);

/* TRUE when l points to itself (an empty head or an unlinked element). */
Bool DblLnkLst_IsEmpty(const DblLnkLst_Links *l);

#endif

/*
 * Intrusive circular doubly linked lists.
 */
#include "misc/dbllnklst.h"
#include "misc/panic.h"

void DblLnkLst_Init(DblLnkLst_Links *l)
{
   ASSERT(l);
   l->prev = l->next = l;
}

/*
 * Joining two circles and splitting one are the same exchange of the two
 * predecessors' links: applied twice it restores the start.
 */
static void Splice(DblLnkLst_Links *l1, DblLnkLst_Links *l2)
{
   ASSERT(l1);
   ASSERT(l2);
   DblLnkLst_Links *p1 = l1->prev;
   DblLnkLst_Links *p2 = l2->prev;
   l1->prev = p2;
   p1->next = l2;
   l2->prev = p1;
   p2->next = l1;
}

void DblLnkLst_Link(DblLnkLst_Links *l1, DblLnkLst_Links *l2)
{
   Splice(l1, l2);
}

void DblLnkLst_Unlink(DblLnkLst_Links *l1, DblLnkLst_Links *l2)
{
   Splice(l1, l2);
}

void DblLnkLst_Unlink1(DblLnkLst_Links *l)
{
   ASSERT(l);
   DblLnkLst_Unlink(l, l->next);
}

void DblLnkLst_LinkFirst(DblLnkLst_Links *head, DblLnkLst_Links *l)
{
   ASSERT(head);
   ASSERT(l);
   DblLnkLst_Link(head->next, l);
}

void DblLnkLst_LinkLast(DblLnkLst_Links *head, DblLnkLst_Links *l)
{
   ASSERT(head);
   ASSERT(l);
   DblLnkLst_Link(head, l);
}

Bool DblLnkLst_IsEmpty(const DblLnkLst_Links *l)
{
   ASSERT(l);
   return l->next == l;
}

// Region lists: entries in the far heap, each list in ascending order of base.
#ifndef TORLEK_LINKLIST_H
#define TORLEK_LINKLIST_H

#include "platform.h"

// One entry, as it lies in far memory: BaseKB, SizeKB, EndKB (32-bit each),
// BlockHandle (16-bit), pNext (far pointer).
struct LinkListNode {
    uint32_t BaseKB;
    uint32_t SizeKB;
    uint32_t EndKB;
    uint16_t BlockHandle;
    farptr_t pNext;
};

// A list is named by the address of its head pointer (FAR_NULL = empty).
typedef farptr_t* LinkList;

LinkListNode NodeGet(farptr_t node);
void NodePut(farptr_t node, const LinkListNode& n);

uint16_t UpdateLinkList(uint32_t BaseKB, uint32_t SizeKB, uint16_t BlockHandle, LinkList list);
uint16_t DeleteLinkList(uint32_t BaseKB, uint32_t SizeKB, uint16_t BlockHandle, LinkList list);
uint16_t ModifyLinkList(uint32_t BaseKB, uint32_t SizeKB, LinkList list);
void DeleteList(LinkList list);
// Prints the list and waits for a key (a diagnostic).
void Display(LinkList list);

#endif

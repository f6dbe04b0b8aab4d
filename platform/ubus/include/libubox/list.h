/* Doubly linked circular lists with an embedded head. */
#ifndef LIBUBOX_LIST_H
#define LIBUBOX_LIST_H

#include <stdbool.h>
#include <stddef.h>

#include "utils.h"

/* Links sit inside the caller's own structs, so adding and removing only rewire neighbours and
   allocate nothing. A head must point to itself before the first add; that is also the empty
   state. */
struct list_head {
	struct list_head *next;
	struct list_head *prev;
};

#define LIST_HEAD_INIT(name) { &(name), &(name) }
#define LIST_HEAD(name) struct list_head name = LIST_HEAD_INIT(name)

static inline void INIT_LIST_HEAD(struct list_head *list)
{
	list->next = list->prev = list;
}

static inline bool list_empty(const struct list_head *head)
{
	return head->next == head;
}

/* prev and next must be adjacent; in an empty list both are the head. */
static inline void _list_add(struct list_head *_new, struct list_head *prev,
			     struct list_head *next)
{
	next->prev = _new;
	_new->next = next;
	_new->prev = prev;
	prev->next = _new;
}

static inline void list_add(struct list_head *_new, struct list_head *head)
{
	_list_add(_new, head, head->next);
}

static inline void list_add_tail(struct list_head *_new, struct list_head *head)
{
	_list_add(_new, head->prev, head);
}

/* The NULL links make a second list_del on entry dereference NULL. */
static inline void list_del(struct list_head *entry)
{
	entry->next->prev = entry->prev;
	entry->prev->next = entry->next;
	entry->next = entry->prev = NULL;
}

/* Leaves entry a ring of one, so list_empty(entry) holds and it can be deleted again. */
static inline void list_del_init(struct list_head *entry)
{
	entry->next->prev = entry->prev;
	entry->prev->next = entry->next;
	INIT_LIST_HEAD(entry);
}

#define list_entry(ptr, type, field) container_of(ptr, type, field)
/* Needs a non-empty list: otherwise it converts the head itself, not NULL. */
#define list_first_entry(ptr, type, field) list_entry((ptr)->next, type, field)

#define list_for_each(p, head) \
	for (p = (head)->next; p != (head); p = p->next)

/* n is read before the body runs, so the body may delete p, but not n. */
#define list_for_each_safe(p, n, head) \
	for (p = (head)->next, n = p->next; p != (head); p = n, n = p->next)

#endif

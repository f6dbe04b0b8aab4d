#ifndef CAMSEC_EXPORT_H
#define CAMSEC_EXPORT_H

/* The library is built with hidden visibility; this marks its interface. */
#define CAMSEC_EXPORT __attribute__((visibility("default")))

#endif

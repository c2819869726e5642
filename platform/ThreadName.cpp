#include "platform/ThreadName.h"

#include <pthread.h>

void NameThisThread(const char* name)
{
    // A longer name is refused whole (ERANGE): a thread without a name is
    // still the same thread.
    pthread_setname_np(pthread_self(), name);
}

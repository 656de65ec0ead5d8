// Preloaded into the program by the tests (LD_PRELOAD): pthread_create
// fails with EAGAIN, as when the system has no thread to give, on the call
// that LUMEX_TEST_FAILING_THREAD numbers (1: the first); every other call
// starts the thread.
#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace {

using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
std::atomic<int> calls{0};

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
  const char* failing = std::getenv("LUMEX_TEST_FAILING_THREAD");
  if (failing && ++calls == std::atoi(failing)) return EAGAIN;
  static const Create real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
  return real(thread, attr, start, arg);
}

/*
 * Runs context creation on a thread with a chosen stack size, waits for it, then runs the window
 * on the calling thread. Failures in either stage become a message on the error stream and an exit
 * code, with thread creation, context and window checked in that order.
 */
#include "startup.h"

#include <pthread.h>

#include <exception>

namespace vorna {
namespace {

void* trampoline(void* arg) {
  (*static_cast<const std::function<void()>*>(arg))();
  return nullptr;
}

}  // namespace

bool run_on_sized_thread(std::size_t stack_bytes, const std::function<void()>& body) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_t thread;
  // The conditions short-circuit, so no thread is started if the stack size is refused. Passing
  // the address of `body` works because the join below keeps the caller waiting until the thread
  // has finished with it.
  const bool ok = pthread_attr_setstacksize(&attr, stack_bytes) == 0 &&
                  pthread_create(&thread, &attr, trampoline,
                                 const_cast<std::function<void()>*>(&body)) == 0;
  pthread_attr_destroy(&attr);
  if (!ok) return false;
  pthread_join(thread, nullptr);
  return true;
}

int start(const ContextFactory& build_context, const AppRunner& run_app, std::ostream& err,
          const ThreadRunner& run_thread) {
  std::optional<AppContext> context;
  std::string failure;
  // Exceptions are caught inside the lambda because one leaving the thread's entry function would
  // terminate the process. The captured locals are read only after the runner has joined.
  const bool ran = run_thread(kContextStackBytes, [&] {
    try {
      context = build_context();
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (...) {
      failure = "unknown error";
    }
  });
  if (!ran) {
    err << "unable to create thread with 8MiB stack\n";
    return 101;
  }
  if (!context) {
    err << "VORNA DESK: the generated application context panicked during creation: " << failure
        << '\n';
    return 101;
  }
  // Anything thrown while the window runs ends the host with the message,
  // never with an abort.
  std::optional<std::string> error;
  try {
    error = run_app(*context);
  } catch (const std::exception& e) {
    error = e.what();
  } catch (...) {
    error = "unknown error";
  }
  if (error) {
    err << "VORNA DESK: não foi possível abrir a janela: " << *error << '\n';
    return 1;
  }
  return 0;
}

}  // namespace vorna

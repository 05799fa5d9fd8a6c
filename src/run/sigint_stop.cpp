#include "run/sigint_stop.h"

#include <Python.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>

namespace vordapy {

namespace {

using plain_handler = void (*)(int);

// Every run routed to SIGINT gets its own number, so that a signal meant
// for one run never stops the next one.
using route_id = uint64_t;
static_assert(std::atomic<route_id>::is_always_lock_free && std::atomic<plain_handler>::is_always_lock_free,
              "the signal handler may only use lock-free atomics");

// What the signal handler reads and writes: lock-free atomics and the
// semaphore (sem_post is async-signal-safe).
std::atomic<route_id> routed_now{0};    // the run SIGINT goes to, 0 for none
std::atomic<route_id> stop_wanted{0};   // the run a SIGINT arrived for
std::atomic<plain_handler> python_handler{nullptr};  // Python's C handler, once seen
sem_t wake;

// The watcher and the routed run, under `watch_lock`.
std::mutex watch_lock;
KVALmodel target = nullptr;
route_id target_id = 0;
route_id last_id = 0;
bool watcher_running = false;
bool watcher_quit = false;
pthread_t watcher;

// Python's main thread (0 until asked): only it receives Python's signals.
std::atomic<unsigned long> main_thread{0};

// Installed only once Python's handler is known, which it always calls.
void on_sigint(int signo, siginfo_t *, void *) {
    int saved_errno = errno;
    if (route_id routed = routed_now.load(std::memory_order_relaxed)) {
        stop_wanted.store(routed, std::memory_order_relaxed);
        (void)sem_post(&wake);
    }
    errno = saved_errno;
    python_handler.load(std::memory_order_relaxed)(signo);
}

bool is_ours(const struct sigaction &action) {
    return (action.sa_flags & SA_SIGINFO) && action.sa_sigaction == &on_sigint;
}

// Asks the routed run to stop. A request made before the runtime has begun
// the run is refused as "not running"; it is made again until the run is
// no longer the routed one.
void stop_routed_run(std::unique_lock<std::mutex> &lock) {
    route_id wanted = stop_wanted.load();
    while (wanted != 0 && wanted == target_id) {
        if (KVALstoprunmod(target) != KVAL_ERR_STATE) return;
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        lock.lock();
    }
}

void *watch(void *) {
    for (;;) {
        while (sem_wait(&wake) != 0) {
        }
        std::unique_lock lock(watch_lock);
        if (watcher_quit) return nullptr;
        stop_routed_run(lock);
    }
}

// An idle watcher is ended before a fork and started again by the next
// routed run: the interpreter warns about forking a process with threads,
// and the child has no watcher anyway. The lock is held across the fork so
// that the child's copy is not left locked by another thread.
void before_fork() {
    std::unique_lock lock(watch_lock);
    if (watcher_running && target_id == 0) {
        watcher_quit = true;
        (void)sem_post(&wake);
        lock.unlock();
        pthread_join(watcher, nullptr);
        lock.lock();
        watcher_running = false;
        watcher_quit = false;
    }
    lock.release();
}

void after_fork_in_parent() { watch_lock.unlock(); }

void after_fork_in_child() {
    watcher_running = false;  // threads do not survive a fork
    main_thread = 0;          // the forking thread is the child's main thread
    watch_lock.unlock();
}

// Starts the watcher unless it runs; false when it cannot be started.
// Called with `watch_lock` held.
bool ensure_watcher() {
    if (watcher_running) return true;
    static bool prepared = false;
    if (!prepared) {
        if (sem_init(&wake, 0, 0) != 0) return false;
        if (pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child) != 0) return false;
        prepared = true;
    }
    while (sem_trywait(&wake) == 0) {
    }  // posts left over from before a fork
    // The watcher itself takes no signals: it inherits a mask blocking all.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 256 * 1024);
    watcher_running = pthread_create(&watcher, &attributes, watch, nullptr) == 0;
    pthread_attr_destroy(&attributes);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return watcher_running;
}

// The result of calling `function` of the module `module` (a new
// reference), or null with no error left pending.
PyObject *call_module_function(const char *module, const char *function, PyObject *argument) {
    PyObject *found = PyImport_ImportModule(module);
    PyObject *result = nullptr;
    if (found) {
        result = argument ? PyObject_CallMethod(found, function, "O", argument)
                          : PyObject_CallMethod(found, function, nullptr);
        Py_DECREF(found);
    }
    if (!result) PyErr_Clear();
    return result;
}

bool on_main_thread() {
    unsigned long main = main_thread.load();
    if (main == 0) {
        PyObject *ident = call_module_function("_thread", "_get_main_thread_ident", nullptr);
        if (!ident) return false;
        main = PyLong_AsUnsignedLong(ident);
        Py_DECREF(ident);
        if (PyErr_Occurred()) {
            PyErr_Clear();
            return false;
        }
        main_thread = main;
    }
    return PyThread_get_thread_ident() == main;
}

// Whether `action` is Python's own C handler. Python installs the same C
// function for every signal it handles; it is recognised the first time
// Python reports a callable handler for SIGINT.
bool is_python_handler(const struct sigaction &action) {
    if (action.sa_flags & SA_SIGINFO) return false;
    plain_handler installed = action.sa_handler;
    if (installed == SIG_IGN || installed == SIG_DFL) return false;
    if (plain_handler known = python_handler.load()) return installed == known;
    PyObject *number = PyLong_FromLong(SIGINT);
    if (!number) {
        PyErr_Clear();
        return false;
    }
    PyObject *handler = call_module_function("_signal", "getsignal", number);
    Py_DECREF(number);
    bool python_handles = handler && PyCallable_Check(handler);
    Py_XDECREF(handler);
    if (python_handles) python_handler = installed;
    return python_handles;
}

// Replaces Python's handler (`current`) by ours, which calls it.
bool install_handler(const struct sigaction &current) {
    struct sigaction ours {};
    ours.sa_sigaction = &on_sigint;
    ours.sa_mask = current.sa_mask;
    ours.sa_flags = (current.sa_flags & ~SA_RESETHAND) | SA_SIGINFO;
    return sigaction(SIGINT, &ours, nullptr) == 0;
}

}  // namespace

sigint_stops_run::sigint_stops_run(KVALmodel handle) noexcept {
    if (!on_main_thread()) return;
    struct sigaction current {};
    if (sigaction(SIGINT, nullptr, &current) != 0) return;
    bool installed = is_ours(current);
    if (!installed && !is_python_handler(current)) return;
    std::lock_guard lock(watch_lock);
    if (!ensure_watcher()) return;
    if (!installed && !install_handler(current)) return;
    outer_target_ = target;
    outer_id_ = target_id;
    target = handle;
    target_id = ++last_id;
    routed_now = target_id;
    routed_ = true;
}

sigint_stops_run::~sigint_stops_run() {
    if (!routed_) return;
    std::lock_guard lock(watch_lock);
    target = outer_target_;
    target_id = outer_id_;
    routed_now = outer_id_;
}

}  // namespace vordapy

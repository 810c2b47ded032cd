/*
 * Runs other programs by fork and execv. The argument words are built first, then comes the fork,
 * and the child sets up its descriptors and hands over to execute, which does not return.
 * runProgram reads the child's output to its end and reaps it; startProgram and startProgramWith
 * return a pid that one of the two wait functions must reap, once.
 */
#include "run_program.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

namespace orlivane::test {

// The first field of statm is the total size in pages: 1000 pages of 4096 bytes give 4096000.
std::uint64_t addressSpaceNow() {
    std::ifstream statm("/proc/self/statm");
    unsigned long long pages = 0;
    statm >> pages;
    return pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

void limitAddressSpace(std::uint64_t room) {
    // The hard limit comes down with the soft one, so an unprivileged process cannot raise it
    // again.
    const rlim_t most = addressSpaceNow() + room;
    const rlimit limit{most, most};
    setrlimit(RLIMIT_AS, &limit);
}

namespace {

// The program's command line, behind the emulator of a cross build.
std::vector<std::string> commandLine(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> words;
#ifdef ORLIVANE_TEST_EMULATOR
    // A cross build's programs run under the emulator that runs the tests.
    const std::string emulator = ORLIVANE_TEST_EMULATOR;
    // Splits at each bar: a|b gives a (0 to 1), then b (2 to 3), and start 4 ends the loop.
    for (std::size_t start = 0, bar; start <= emulator.size(); start = bar + 1) {
        bar = emulator.find('|', start);
        if (bar == std::string::npos) bar = emulator.size();
        words.push_back(emulator.substr(start, bar - start));
    }
#endif
    words.push_back(program);
    words.insert(words.end(), args.begin(), args.end());
    return words;
}

// For the child only. _exit skips the exit handlers and stdio buffers copied from the parent; 127
// stands for a failed chdir or execv.
[[noreturn]] void execute(const std::vector<std::string>& words, const std::string& cwd) {
    std::vector<char*> argv;
    for (const auto& w : words) argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);
    if (chdir(cwd.c_str()) != 0) _exit(127);
    execv(argv[0], argv.data());
    _exit(127);
}

}  // namespace

ProgramResult runProgram(const std::string& program, const std::vector<std::string>& args, const std::string& cwd) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    const std::vector<std::string> words = commandLine(program, args);
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        execute(words, cwd);
    }
    // While the parent held this end open, read would never report the end of the output.
    close(fds[1]);
    ProgramResult result;
    char buffer[4096];
    ssize_t got;
    while ((got = read(fds[0], buffer, sizeof buffer)) > 0) result.out.append(buffer, static_cast<std::size_t>(got));
    close(fds[0]);
    int status = 0;
    // Waiting comes after reading: a child blocked on a full pipe would never exit.
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

pid_t startProgram(const std::string& program, const std::vector<std::string>& args, const std::string& cwd) {
    return startProgramWith(program, args, cwd, -1, -1, -1);
}

pid_t startProgramWith(const std::string& program, const std::vector<std::string>& args, const std::string& cwd, int in,
                       int out, int err) {
    const std::vector<std::string> words = commandLine(program, args);
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        const int devNull = open("/dev/null", O_RDWR);
        dup2(in >= 0 ? in : devNull, 0);
        dup2(out >= 0 ? out : devNull, 1);
        dup2(err >= 0 ? err : devNull, 2);
        execute(words, cwd);
    }
    return pid;
}

int waitForExit(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // A program ended by SIGKILL (9) gives 137.
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

int waitForSignal(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

}  // namespace orlivane::test

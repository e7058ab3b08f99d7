#include "zol/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "zol/posix/HostFolder.h"

extern char** environ;

namespace zol {

namespace {

constexpr int kSignalExitBase = 128;

// Words of an argument text: blanks separate, double quotes group and are dropped, \" is a quote.
std::vector<std::string> splitWords(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\' && i + 1 < text.size() && text[i + 1] == '"') {
            word.push_back('"');
            inWord = true;
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
            inWord = true;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (inWord) words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word.push_back(c);
            inWord = true;
        }
    }
    if (inWord) words.push_back(word);
    return words;
}

// A pipe whose read end this process keeps, and whose write end becomes the child's stream.
struct OutputPipe {
    ProcessOutputHandler* handler = nullptr;
    int read = -1;
    int write = -1;

    bool open() {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return false;
        read = ends[0];
        write = ends[1];
        return true;
    }
    void closeWrite() {
        if (write >= 0) ::close(write);
        write = -1;
    }
    void closeRead() {
        if (read >= 0) ::close(read);
        read = -1;
    }
};

// Hands every piece of output to its handler until both streams are closed by the child.
void drain(OutputPipe* pipes, int count) {
    for (;;) {
        pollfd fds[2];
        int watched = 0;
        OutputPipe* owners[2];
        for (int i = 0; i < count; ++i) {
            if (pipes[i].read < 0) continue;
            fds[watched] = pollfd{pipes[i].read, POLLIN, 0};
            owners[watched++] = &pipes[i];
        }
        if (watched == 0) return;
        if (::poll(fds, static_cast<nfds_t>(watched), -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        for (int i = 0; i < watched; ++i) {
            if (fds[i].revents == 0) continue;
            char chunk[4096];
            const ssize_t got = ::read(fds[i].fd, chunk, sizeof chunk);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) owners[i]->closeRead();
            else owners[i]->handler->output(chunk, static_cast<unsigned int>(got));
        }
    }
}

int waitForEnd(pid_t child) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return Process::NOT_RUN;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return kSignalExitBase + WTERMSIG(status);
}

}  // namespace

Process::Process(const String& program, const String& arguments) : program_(program), arguments_(arguments) {}

int Process::exec(int executionType, ProcessOutputHandler* output, ProcessOutputHandler* errors) {
    if (executionType != EXECUTE_AND_WAIT) return NOT_RUN;
    const std::string path = posix::resolveBesideHostProgram(program_);
    if (path.empty()) return NOT_RUN;

    std::vector<std::string> words = splitWords(arguments_.getUTF8String().c_str());
    words.insert(words.begin(), path);
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(&word[0]);
    argv.push_back(nullptr);

    OutputPipe pipes[2];
    pipes[0].handler = output;
    pipes[1].handler = errors;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    bool ready = true;
    for (int stream = 0; stream < 2; ++stream) {
        if (pipes[stream].handler == nullptr) continue;
        ready = ready && pipes[stream].open() &&
                posix_spawn_file_actions_adddup2(&actions, pipes[stream].write, STDOUT_FILENO + stream) == 0;
    }
    pid_t child = -1;
    const bool started = ready && posix_spawn(&child, path.c_str(), &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    for (OutputPipe& pipe : pipes) pipe.closeWrite();
    if (!started) {
        for (OutputPipe& pipe : pipes) pipe.closeRead();
        return NOT_RUN;
    }
    drain(pipes, 2);
    return waitForEnd(child);
}

}  // namespace zol

// Runs the built zevo binary in a scratch setting of its own: a working directory,
// HOME and TMPDIR that start empty, standard output and standard error captured apart.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/scratch.h"

extern char** environ;

namespace zevo::testing {

struct RunResult {
    int status = -1;    // the exit status, or 128 + signal number
    std::string out;
    std::string err;
};

class ZevoSandbox {
public:
    ZevoSandbox() {
        for (const char* d : {"work", "home", "tmp", "io"}) std::filesystem::create_directory(root_ / d);
    }

    std::string Work() const { return (root_ / "work").string(); }
    std::string Tmp() const { return (root_ / "tmp").string(); }
    std::string WorkFile(std::string_view rel) const { return Work() + "/" + std::string(rel); }

    // Writes a file below the working directory.
    void Write(std::string_view rel, std::string_view data) const { WriteFileBytes(WorkFile(rel), data); }
    std::string Read(std::string_view rel) const { return ReadFileBytes(WorkFile(rel)); }
    bool Exists(std::string_view rel) const { return std::filesystem::exists(WorkFile(rel)); }

    // The names in a directory, recursively, relative to it.
    static std::set<std::string> Listing(const std::string& dir) {
        std::set<std::string> out;
        for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
            out.insert(std::filesystem::relative(e.path(), dir).string());
        return out;
    }

    RunResult Run(const std::vector<std::string>& args) const { return Wait(Start(args)); }

    // Starts the program without waiting for it; Wait collects it.
    pid_t Start(const std::vector<std::string>& args) const {
        const std::string out_path = OutPath();
        const std::string err_path = ErrPath();
        std::vector<std::string> env_text;
        for (char** e = environ; *e != nullptr; ++e) {
            std::string_view kv(*e);
            if (kv.starts_with("HOME=") || kv.starts_with("TMPDIR=")) continue;
            env_text.emplace_back(kv);
        }
        env_text.push_back("HOME=" + (root_ / "home").string());
        env_text.push_back("TMPDIR=" + Tmp());

        std::vector<char*> argv;
        std::string binary = ZEVO_BINARY_PATH;
        argv.push_back(binary.data());
        std::vector<std::string> copy = args;
        for (auto& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& e : env_text) envp.push_back(e.data());
        envp.push_back(nullptr);

        pid_t pid = ::fork();
        if (pid == 0) {
            int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int in = ::open("/dev/null", O_RDONLY);
            if (out < 0 || err < 0 || in < 0 || ::chdir(Work().c_str()) != 0) ::_exit(127);
            ::dup2(in, 0);
            ::dup2(out, 1);
            ::dup2(err, 2);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        return pid;
    }

    // What the program wrote to standard output so far.
    std::string OutSoFar() const { return ReadFileBytes(OutPath()); }

    RunResult Wait(pid_t pid) const {
        RunResult r;
        int st = 0;
        if (pid > 0 && ::waitpid(pid, &st, 0) == pid)
            r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        r.out = ReadFileBytes(OutPath());
        r.err = ReadFileBytes(ErrPath());
        return r;
    }

private:
    std::string OutPath() const { return (root_ / "io/out").string(); }
    std::string ErrPath() const { return (root_ / "io/err").string(); }

    ScratchDir dir_;
    std::filesystem::path root_{dir_.Path()};
};

}  // namespace zevo::testing

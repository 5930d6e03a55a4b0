// A small program that the child-process tests start. Each argument is one step, run in order:
//   out:TEXT err:TEXT   a line on standard output / error
//   raw:TEXT            TEXT on standard output as it stands (\r and \n as escapes)
//   exit:N              ends with exit code N
//   ignore-term         SIGTERM is ignored from here on
//   sleep               waits until a signal ends it
//   echo                copies standard input to standard output until its end
//   env:NAME            the variable's value, or "<unset>", as a line on standard output
//   cwd                 the working folder as a line
//   group               "pid pgid" as a line
//   sigpipe             "default" or "ignored" as a line: SIGPIPE's action
//   grandchild          starts a child of its own that sleeps and prints its pid as a line
//   args                every argument after this one as a line of its own, then ends
//   bytes:N             N bytes of 'x' without a line feed, then a line feed
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string step = argv[i];
        auto value = [&](const char* prefix) { return step.substr(std::strlen(prefix)); };
        if (step.starts_with("out:")) {
            std::printf("%s\n", value("out:").c_str());
        } else if (step.starts_with("err:")) {
            std::fprintf(stderr, "%s\n", value("err:").c_str());
        } else if (step.starts_with("raw:")) {
            std::string t = value("raw:");
            std::string out;
            for (std::size_t k = 0; k < t.size(); ++k) {
                if (t[k] == '\\' && k + 1 < t.size()) {
                    const char c = t[++k];
                    out.push_back(c == 'r' ? '\r' : c == 'n' ? '\n' : c);
                } else {
                    out.push_back(t[k]);
                }
            }
            std::fputs(out.c_str(), stdout);
        } else if (step.starts_with("exit:")) {
            std::fflush(nullptr);
            return std::atoi(value("exit:").c_str());
        } else if (step == "ignore-term") {
            ::signal(SIGTERM, SIG_IGN);
        } else if (step == "sleep") {
            std::fflush(nullptr);
            while (true) ::pause();
        } else if (step == "echo") {
            std::fflush(nullptr);
            char buf[4096];
            ssize_t n;
            while ((n = ::read(0, buf, sizeof buf)) > 0)
                (void)!::write(1, buf, static_cast<std::size_t>(n));
        } else if (step.starts_with("env:")) {
            const char* v = std::getenv(value("env:").c_str());
            std::printf("%s\n", v ? v : "<unset>");
        } else if (step == "cwd") {
            char buf[4096];
            std::printf("%s\n", ::getcwd(buf, sizeof buf) ? buf : "?");
        } else if (step == "group") {
            std::printf("%d %d\n", static_cast<int>(::getpid()), static_cast<int>(::getpgrp()));
        } else if (step == "sigpipe") {
            struct sigaction sa {};
            ::sigaction(SIGPIPE, nullptr, &sa);
            std::printf("%s\n", sa.sa_handler == SIG_IGN ? "ignored" : "default");
        } else if (step == "grandchild") {
            std::fflush(nullptr);
            const pid_t pid = ::fork();
            if (pid == 0) {
                // Without our standard streams: the parent's reader ends with the parent.
                ::close(0);
                ::close(1);
                ::close(2);
                while (true) ::pause();
            }
            std::printf("%d\n", static_cast<int>(pid));
        } else if (step == "args") {
            for (int k = i + 1; k < argc; ++k) std::printf("%s\n", argv[k]);
            return 0;
        } else if (step.starts_with("bytes:")) {
            const long n = std::atol(value("bytes:").c_str());
            for (long k = 0; k < n; ++k) std::fputc('x', stdout);
            std::fputc('\n', stdout);
        }
        std::fflush(nullptr);
    }
    return 0;
}

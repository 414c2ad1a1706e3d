// Runs a program of the build as its users would: its own folder, standard
// output and error captured in files, stopped by process id.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ayuda.h"

extern char** environ;

namespace prueba {

class Proceso {
public:
    Proceso(const std::string& programa, const std::vector<std::string>& args, const std::string& salida,
            const std::string& error, const std::vector<std::string>& entorno = {})
        : salida_(salida), error_(error) {
        posix_spawn_file_actions_t acciones;
        posix_spawn_file_actions_init(&acciones);
        posix_spawn_file_actions_addopen(&acciones, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&acciones, 1, salida.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&acciones, 2, error.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<std::string> todos{programa};
        todos.insert(todos.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : todos) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) env.emplace_back(*e);
        env.insert(env.end(), entorno.begin(), entorno.end());
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        if (posix_spawn(&pid_, programa.c_str(), &acciones, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&acciones);
    }
    ~Proceso() { detener(); }
    Proceso(const Proceso&) = delete;
    Proceso& operator=(const Proceso&) = delete;

    // Waits for the exit status; -1 when it does not end in time.
    int esperar(std::chrono::milliseconds limite = std::chrono::seconds(10)) {
        if (pid_ <= 0) return estado_;
        auto fin = std::chrono::steady_clock::now() + limite;
        while (std::chrono::steady_clock::now() < fin) {
            int st = 0;
            pid_t r = waitpid(pid_, &st, WNOHANG);
            if (r == pid_) {
                pid_ = -1;
                estado_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
                return estado_;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return -1;
    }
    bool vivo() { return pid_ > 0 && esperar(std::chrono::milliseconds(0)) == -1; }
    [[nodiscard]] pid_t pid() const { return pid_; }
    void detener() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        if (esperar(std::chrono::seconds(5)) == -1) {
            kill(pid_, SIGKILL);
            esperar(std::chrono::seconds(5));
        }
    }
    // Ends it with no chance to clean up, as a power cut or a crash would.
    void matar() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        esperar(std::chrono::seconds(5));
    }
    // Waits until something accepts connections on the port.
    bool esperarPuerto(int puerto, std::chrono::milliseconds limite = std::chrono::seconds(10)) {
        auto fin = std::chrono::steady_clock::now() + limite;
        while (std::chrono::steady_clock::now() < fin) {
            if (!vivo()) return false;
            if (pedir(puerto, "GET", "/").estado != 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    [[nodiscard]] std::string salida() const { return leer(salida_); }
    [[nodiscard]] std::string error() const { return leer(error_); }

private:
    pid_t pid_ = -1;
    int estado_ = -1;
    std::string salida_, error_;
};

}  // namespace prueba

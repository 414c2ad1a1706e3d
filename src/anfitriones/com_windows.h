// Small COM helpers for the Windows host: references and strings that free
// themselves, one IUnknown base for the objects the program hands to COM,
// and a handler object that calls a closure.
#pragma once

#include <objbase.h>
#include <unknwn.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <utility>

#include "plataforma/texto_windows.h"

namespace pdv {

// A COM string the callee allocated, freed on every way out.
struct CadenaCom {
    LPWSTR p = nullptr;
    CadenaCom() = default;
    CadenaCom(const CadenaCom&) = delete;
    CadenaCom& operator=(const CadenaCom&) = delete;
    ~CadenaCom() { CoTaskMemFree(p); }
    LPWSTR* operator&() { return &p; }
    [[nodiscard]] std::string utf8() const { return aUtf8(p); }
    [[nodiscard]] std::wstring texto() const { return p ? std::wstring(p) : std::wstring(); }
};

// A copy that the caller frees with CoTaskMemFree, as COM getters give.
inline LPWSTR duplicarCom(const std::wstring& s) {
    auto* p = static_cast<LPWSTR>(CoTaskMemAlloc((s.size() + 1) * sizeof(wchar_t)));
    if (p) std::copy(s.c_str(), s.c_str() + s.size() + 1, p);
    return p;
}

// A reference to a COM object, released when it goes.
template <class T>
class Ref {
public:
    Ref() = default;
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    Ref& operator=(Ref&& o) noexcept {
        if (this != &o) tomar(std::exchange(o.p_, nullptr));
        return *this;
    }
    ~Ref() { soltar(); }
    void soltar() {
        if (p_) p_->Release();
        p_ = nullptr;
    }
    // Takes a reference that is already counted.
    void tomar(T* p) {
        soltar();
        p_ = p;
    }
    // Keeps a reference of its own to an object it was lent.
    void copiar(T* p) {
        if (p) p->AddRef();
        tomar(p);
    }
    T** destino() {
        soltar();
        return &p_;
    }
    T* operator->() const { return p_; }
    T* get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};

template <class T>
HRESULT consultar(IUnknown* o, const IID& iid, Ref<T>& destino) {
    return o->QueryInterface(iid, reinterpret_cast<void**>(destino.destino()));
}

// An object of the program handed to COM: it answers for IUnknown and its
// one interface and deletes itself with its last reference.
template <class I>
class ObjetoCom : public I {
public:
    explicit ObjetoCom(const IID& iid) : iid_(iid) {}
    virtual ~ObjetoCom() = default;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || acepta(riid)) {
            *ppv = static_cast<I*>(this);
            this->AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++cuenta_; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG n = --cuenta_;
        if (n == 0) delete this;
        return n;
    }

protected:
    // An object that also answers for the interfaces its own derives from
    // says so here.
    virtual bool acepta(REFIID riid) { return IsEqualIID(riid, iid_); }

private:
    std::atomic<ULONG> cuenta_{1};
    IID iid_;
};

// A handler interface (one Invoke) answered by a closure.
template <class I, class... A>
class Manejador final : public ObjetoCom<I> {
public:
    Manejador(const IID& iid, std::function<HRESULT(A...)> f) : ObjetoCom<I>(iid), f_(std::move(f)) {}
    HRESULT STDMETHODCALLTYPE Invoke(A... a) override { return f_ ? f_(a...) : S_OK; }

private:
    std::function<HRESULT(A...)> f_;
};

// The Manejador for a handler interface, read off its Invoke.
template <class M>
struct ManejadorDe;
template <class I, class... A>
struct ManejadorDe<HRESULT (STDMETHODCALLTYPE I::*)(A...)> {
    using Tipo = Manejador<I, A...>;
};

// A new handler object for interface I; the caller owns its one reference.
template <class I, class F>
Ref<I> manejador(const IID& iid, F&& f) {
    using M = typename ManejadorDe<decltype(&I::Invoke)>::Tipo;
    Ref<I> r;
    r.tomar(new M(iid, std::forward<F>(f)));
    return r;
}

// Subscribes a closure to an event of a COM object (its add_ method); the
// object keeps the handler for as long as it lives.
template <class O, class I, class T, class F>
HRESULT suscribir(O* objeto, HRESULT (STDMETHODCALLTYPE O::*agregar)(I*, T*), const IID& iid, F&& f) {
    Ref<I> h = manejador<I>(iid, std::forward<F>(f));
    T ficha{};
    return (objeto->*agregar)(h.get(), &ficha);
}

}  // namespace pdv

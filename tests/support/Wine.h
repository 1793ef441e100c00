#pragma once

#include <QtGlobal>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

// Whether a Windows test runs under Wine, which cannot show a few things that Windows does; each
// test that skips for it says what, and docs/windows.md lists them.
inline bool underWine()
{
#ifdef Q_OS_WIN
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
#else
    return false;
#endif
}

// Wine keeps a file's read-only attribute as its Unix mode, which root writes through: under Wine
// as root (as CI runs) a read-only file cannot be had: the test that needs one skips there.
#define SKIP_UNDER_WINE_IF_WRITABLE(path)                                                                    \
    do {                                                                                                     \
        QFile probe_(path);                                                                                  \
        if (underWine() && probe_.open(QIODevice::ReadWrite))                                                \
            QSKIP(                                                                                           \
                "Wine as root writes a read-only file (its attribute is the Unix mode); Windows does not");  \
    } while (false)

// What Wine's crypt32 and Schannel (over GnuTLS) cannot show: a chain built through the
// authorities that the program adds ("the issuer certificate could not be found", where Windows
// finds it), and a TLS server in the test's own process.
#define SKIP_TLS_UNDER_WINE()                                                                                \
    do {                                                                                                     \
        if (underWine())                                                                                     \
            QSKIP("Wine's Schannel builds no chain through a school's own authority; Windows does");         \
    } while (false)

/*
 * What the stand-in COM servers share: the IUnknown part of a class factory,
 * the hand-over of a new object to the caller, reading a class's own values
 * under HKCR\CLSID\{clsid}, and the crash and the hang of a broken filter.
 */
#ifndef PELLORVANE_STANDIN_COM_H
#define PELLORVANE_STANDIN_COM_H

#include <windows.h>
#include <objbase.h>

namespace standin_com
{

/*
 * A class factory's IUnknown and LockServer.  While it lives, and while a
 * LockServer lock is held, *server_locks is raised, so that the server's
 * DllCanUnloadNow can tell; derived factories supply CreateInstance.
 * Created with one reference, which ServeClassObject hands over.
 */
class ClassFactory : public IClassFactory
{
public:
    explicit ClassFactory(LONG *server_locks);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override;

protected:
    virtual ~ClassFactory();

private:
    LONG *const server_locks_;
    LONG references_ = 1;
};

/*
 * The end of DllGetClassObject and CreateInstance: gives the caller the
 * interface iid of object (just made, holding one reference, or NULL when
 * there was no memory) in *out, then drops that first reference.
 */
HRESULT HandOver(IUnknown *object, REFIID iid, void **out);

/* HKCR\CLSID\{clsid} opened with access, or NULL. */
HKEY OpenClassKey(const CLSID &clsid, REGSAM access);

/* The REG_SZ value of the class key in text (NUL-terminated, chars units);
 * false, and text empty, when there is none. */
bool ReadClassText(const CLSID &clsid, const wchar_t *value, wchar_t *text, DWORD chars);

/* Writes a DWORD on the class key; nothing when the key cannot be opened. */
void WriteClassDword(const CLSID &clsid, const wchar_t *value, DWORD data);

/* A real access violation (0xC0000005): what a crashing filter does. */
void CrashWithAccessViolation();

/*
 * A hanging filter: holds the mutex PREFIX{clsid}mutex_suffix for as long as
 * the process lives and waits for the release event PREFIX{clsid} release
 * (names in broken_servers.h); returns only once something sets it.
 */
void BlockUntilReleased(const wchar_t *clsid_text, const wchar_t *mutex_suffix);

} // namespace standin_com

#endif

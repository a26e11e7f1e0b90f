/*
 * What the hostile-condition tests share: registrations in the stand-in
 * registry whose expected lists are worked out here from the list rules
 * (format_rules.h), never by asking the library.
 */
#ifndef PELLORVANE_HOSTILE_TEST_H
#define PELLORVANE_HOSTILE_TEST_H

#include <memory>
#include <string>
#include <vector>

#include "format_rules.h"
#include "pellorvane_test.h"

namespace hostile
{

/* The list the rules give for these values, merged in this order. */
inline std::wstring MergedByRules(const std::vector<std::wstring> &values)
{
    std::wstring list;
    for (const std::wstring &value : values)
        rules::Merge(list, value);
    return list;
}

/* A property as the registry holds it: a REG_SZ text, with or without its terminator. */
struct Value
{
    std::wstring text;
    bool terminated = true;
};

/* What the listing's merge receives of a value through the stand-in, or false when nothing. */
inline bool Delivered(const Value &value, std::wstring *text)
{
    /* The stand-in hands out texts terminated, and refuses those that then
     * need more than the 1024-byte value buffer. */
    const bool ends_in_nul = !value.text.empty() && value.text.back() == L'\0';
    const size_t units = value.text.size() + (value.terminated || !ends_in_nul ? 1 : 0);
    if (units > rules::kListCapacity + 1)
        return false;
    /* The listing reads the text up to its first NUL. */
    *text = value.text.substr(0, value.text.find(L'\0'));
    return true;
}

/* How an encoder's filter class is registered with the stand-in filter DLL. */
enum class Creation
{
    creatable,      /* made with IBaseFilter: the encoder's formats count */
    interface_less, /* an object is made, but without IBaseFilter */
    failing,        /* creation fails */
    unregistered    /* no class at all */
};

struct Encoder
{
    Value format;
    Creation creation;
};

/* One decoder: its "Media Format" and "Media Format Ex" values, either may be absent. */
struct Decoder
{
    std::vector<Value> properties;
};

/*
 * Decoders and encoders under a fresh root, in the order given, each encoder
 * with a fresh class of the stand-in filter DLL (no value here may name a
 * row of the encoder class table, so no other test's classes matter).
 * Registration lives as long as the object.
 */
class Registrations
{
public:
    Registrations(const wchar_t *tag, const std::vector<Decoder> &decoders, const std::vector<Encoder> &encoders = {})
        : root_(tag)
    {
        DWORD order = 0;
        for (const Decoder &decoder : decoders)
        {
            GUID component = standin::NewGuid();
            ok(root_.SetOrder(standin::decoder_category, component, ++order) == 0, "decoder order not written");
            static const wchar_t *const names[] = {L"Media Format", L"Media Format Ex"};
            for (size_t i = 0; i < decoder.properties.size() && i < 2; ++i)
            {
                Register(standin::decoder_category, component, names[i], decoder.properties[i]);
                std::wstring text;
                if (Delivered(decoder.properties[i], &text))
                    playback_values_.push_back(text);
            }
        }
        for (const Encoder &encoder : encoders)
        {
            GUID clsid = standin::NewGuid();
            ok(root_.SetOrder(standin::encoder_category, clsid, ++order) == 0, "encoder order not written");
            Register(standin::encoder_category, clsid, L"Media Format", encoder.format);
            if (encoder.creation != Creation::unregistered)
            {
                static const standin::FilterKind kinds[] = {standin::FilterKind::filter,
                                                            standin::FilterKind::unknown_only,
                                                            standin::FilterKind::failing};
                classes_.push_back(std::make_unique<standin::FilterClassRegistration>(
                    clsid, kinds[static_cast<int>(encoder.creation)], E_ACCESSDENIED));
                ok(classes_.back()->status() == 0, "filter class not registered: %ld", classes_.back()->status());
            }
            std::wstring text;
            const bool read = Delivered(encoder.format, &text);
            if (read && encoder.creation == Creation::creatable)
                encoder_values_.push_back(text);
            if (read && (encoder.creation == Creation::creatable || encoder.creation == Creation::interface_less))
                ++objects_per_encoder_listing_;
        }
    }

    std::wstring ExpectedPlayback() const { return MergedByRules(playback_values_); }
    std::wstring ExpectedEncoder() const { return MergedByRules(encoder_values_); }
    /* Stand-in objects one encoder listing makes (an interface-less one is made and let go). */
    LONG ObjectsPerEncoderListing() const { return objects_per_encoder_listing_; }

private:
    void Register(const wchar_t *category, const GUID &component, const wchar_t *name, const Value &value)
    {
        const DWORD units = static_cast<DWORD>(value.text.size() + (value.terminated ? 1 : 0));
        ok(root_.SetValue(category, component, name, REG_SZ, value.text.c_str(), units * sizeof(wchar_t)) == 0,
           "property not written");
    }

    standin::RegistryRoot root_;
    std::vector<std::unique_ptr<standin::FilterClassRegistration>> classes_;
    std::vector<std::wstring> playback_values_;
    std::vector<std::wstring> encoder_values_;
    LONG objects_per_encoder_listing_ = 0;
};

/*
 * What every hostile test runs with: the DLL, the stand-in filter DLL's
 * counters and a spy on the COM task allocator (if COM lets one register).
 */
class Environment
{
public:
    Environment() : dll(LoadPellorvane())
    {
        ok(counters.loaded(), "stand-in filter DLL not loaded");
        spying_ = spy_.Register();
    }
    Environment(const Environment &) = delete;
    Environment &operator=(const Environment &) = delete;

    bool ready() const { return dll.module && counters.loaded(); }
    TaskMemorySpy *spy() { return spying_ ? &spy_ : NULL; }

    /* Revokes the spy (which fails while blocks are outstanding) and gives the exit code. */
    int Finish(const char *program)
    {
        check::context = NULL;
        if (spying_)
            spy_.Revoke();
        spying_ = false;
        return check::Finish(program);
    }

    const PellorvaneDll dll;
    const standin::FilterCounters counters;

private:
    TaskMemorySpy spy_;
    bool spying_ = false;
};

} // namespace hostile

#endif

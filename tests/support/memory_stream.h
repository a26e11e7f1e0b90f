// A FILE * in memory, for the native tests of writers (the probe's renderers).
#ifndef PELLORVANE_TEST_MEMORY_STREAM_H
#define PELLORVANE_TEST_MEMORY_STREAM_H

#include <stdio.h>
#include <stdlib.h>

#include <string>

// Captures what a writer puts into a FILE *.
class Capture
{
public:
    Capture() : file_(open_memstream(&data_, &size_)) {}
    ~Capture()
    {
        if (file_)
            fclose(file_);
        free(data_);
    }
    Capture(const Capture &) = delete;
    Capture &operator=(const Capture &) = delete;

    FILE *file() { return file_; }
    std::string text()
    {
        fflush(file_);
        return std::string(data_, size_);
    }

private:
    char *data_ = nullptr;
    size_t size_ = 0;
    FILE *file_;
};

#endif

/* The lines, --raw and the explanation text: registry strings escaped, one record to a line. */
#ifndef PELLORVANE_PROBE_RENDER_TEXT_H
#define PELLORVANE_PROBE_RENDER_TEXT_H

#include "render/probe_render.h"

extern const ReportSink text_sink;

#endif

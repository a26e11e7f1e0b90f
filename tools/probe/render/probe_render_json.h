/* --json: the report as one JSON object, every text exact. */
#ifndef PELLORVANE_PROBE_RENDER_JSON_H
#define PELLORVANE_PROBE_RENDER_JSON_H

#include "render/probe_render.h"

extern const ReportSink json_sink;

#endif

#pragma once
// Stand-ins for routing steps that later work builds. Each is small and
// predictable so that routing can be run and tested end to end; each is
// replaced by the real step in its own file, after which its definition
// here goes. None is left at present.
//
// Control half, under ctrl_run_mutex.

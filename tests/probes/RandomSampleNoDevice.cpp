// QV_RandomSample exactly as shipped, but built with a random device that cannot be opened, so
// that the tests reach its clock seed through a bundle boundary. It is registered in the probe
// bundle under the pack's identifier; the pack's own bundle always reads /dev/urandom.
#define QV_RANDOM_DEVICE "/nonexistent/qv-random-device"
#include "../../modules/RandomSample.cpp"

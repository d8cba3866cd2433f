// A shared object that is not an engine: it has neither TxeEntry nor
// TxeSetHost, so EngineLoad must refuse it.
extern "C" __attribute__((visibility("default"))) int NotAnEngine() { return 0; }

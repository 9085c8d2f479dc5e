// Placeholder until the probes land.
namespace sandpiper {}

// Placeholder until the listing lands.
namespace sandpiper {}

// Placeholder until the module has sources of its own; delete when adding one.

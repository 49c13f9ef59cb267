// What the engine lacks that the built-in scripts use goes here, loaded
// first into every script context. The engine's ES5 library (with
// Object.defineProperty and the array methods) covers the scripts so far.

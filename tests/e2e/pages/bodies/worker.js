// A dedicated worker of the service's origin.
importScripts("/calls.js");
callAll("worker", 40);

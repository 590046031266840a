// Decodes one FIT file with the FIT SDK and prints, as JSON, whether it is a FIT file, whether its
// integrity check passes, and the raw values of its messages (no scaling, no type names, no
// dates), so that a test can compare them with what it wrote.
import { readFileSync } from "node:fs";
import { Decoder, Stream } from "@garmin/fitsdk";

const path = process.argv[2];
if (!path) {
    process.stderr.write("usage: node fit-check.js FILE.fit\n");
    process.exit(2);
}

const decoder = new Decoder(Stream.fromBuffer(readFileSync(path)));
const report = { isFIT: decoder.isFIT(), integrity: decoder.checkIntegrity() };
const { messages, errors } = decoder.read({
    applyScaleAndOffset: false,
    expandSubFields: false,
    expandComponents: false,
    convertTypesToStrings: false,
    convertDateTimesToDates: false,
    includeUnknownData: true,
    mergeHeartRates: false,
});
report.errors = errors.map((error) => String(error?.message ?? error));
report.messages = messages;

process.stdout.write(
    JSON.stringify(report, (_key, value) => (typeof value === "bigint" ? value.toString() : value)),
);
process.stdout.write("\n");
